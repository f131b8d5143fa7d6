/*
 * Builds the window's actions and menus from constant tables and the command rows, and keeps them
 * in one record where they are found by name. create() makes the actions first, because
 * createMenus() only places actions that already exist; retranslate() then gives actions and menus
 * their texts, and can run again after a language change. Icons are cached by name and outlive
 * clear(), while the recent-file entries are refilled from the settings each time the list
 * changes.
 */
#include "app/main_actions.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <cstring>

#include "app/internal/action_table.h"
#include "commands/framework/command_rows.h"
#include "gui/models/icon_set.h"

// The icons are resources of this static library: referenced here so the linker keeps them.
static void initIconResources() {
    // The macro declares an external function, so this call has to stay outside any namespace or
    // the resource symbol would not be found at link time.
    Q_INIT_RESOURCE(icons);
}

namespace orb {

namespace {

constexpr const char* kContext = "Actions";
constexpr const char* kProductName = "Orbisculp";
constexpr const char* kRecentFileListKey = "recentFileList";

struct StandardKeyName {
    const char* name;
    QKeySequence::StandardKey key;
};
constexpr StandardKeyName kStandardKeys[] = {
    {"New", QKeySequence::New},       {"Open", QKeySequence::Open}, {"Save", QKeySequence::Save},
    {"SaveAs", QKeySequence::SaveAs}, {"Undo", QKeySequence::Undo}, {"Redo", QKeySequence::Redo},
    {"Quit", QKeySequence::Quit},
};

void applyShortcut(QAction* action, const char* shortcut) {
    if (shortcut == nullptr) {
        return;
    }
    // "std:Save" is looked up as "Save", the text after the four-character prefix. setShortcuts
    // takes all the key bindings the platform has for that key, where setShortcut would take one.
    // A name that is not in kStandardKeys leaves the action without a shortcut, so a new standard
    // key needs a row there.
    if (std::strncmp(shortcut, "std:", 4) == 0) {
        for (const auto& k : kStandardKeys) {
            if (std::strcmp(k.name, shortcut + 4) == 0) {
                action->setShortcuts(k.key);
            }
        }
        return;
    }
    action->setShortcut(QKeySequence(QString::fromLatin1(shortcut), QKeySequence::PortableText));
}

// A null source, as for a row without a tip, gives an empty string, which also clears a tip set
// earlier.
QString translated(const char* source) {
    return source ? QCoreApplication::translate(kContext, source) : QString();
}

}  // namespace

// One record for the whole process, made on first use; create() empties and refills it, so
// pointers taken from it earlier may no longer be the current ones.
MainActions& mainActions() {
    static MainActions record;
    return record;
}

QAction* newAction(QObject* parent, const QIcon& icon) {
    auto* action = new QAction(parent);
    if (!icon.isNull()) {
        action->setIcon(icon);
    }
    return action;
}

void setActionTexts(QAction* action, const QString& text, const QString& statusTip) {
    if (action == nullptr) {
        return;
    }
    action->setText(text);
    action->setStatusTip(statusTip);
}

void setMenuTitle(QMenu* menu, const QString& title) {
    if (menu != nullptr) {
        menu->setTitle(title);
    }
}

QString MainActions::strippedName(const QString& path) {
    return QFileInfo(path).fileName();
}

void MainActions::loadIcons() {
    initIconResources();
    // clear() leaves the icons in place, so a second create() stops here and reuses them.
    if (!icons_.empty()) {
        return;
    }
    for (std::size_t i = 0; i < internal::kActionRowCount; ++i) {
        if (const char* name = internal::kActionRows[i].icon) {
            (void)icon(name);
        }
    }
    for (const CommandRow& row : commandRows()) {
        if (row.icon != nullptr) {
            (void)icon(row.icon);
        }
    }
    // The view models and panes name their icons by the set's file names ("marker.png"); every
    // drawing of ours serves them too, so their buttons and rows show pictures, not text.
    const QStringList files = QDir(QStringLiteral(":/icons"))
                                  .entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        // Only the last suffix is dropped: "marker.svg" is registered as "marker.png", with the
        // picture still drawn from the SVG.
        const QString stem = QFileInfo(file).completeBaseName();
        setModelIcon(stem + QStringLiteral(".png"), icon(stem.toStdString()));
    }
}

QIcon MainActions::icon(const std::string& name) const {
    const auto found = icons_.find(name);
    if (found != icons_.end()) {
        return found->second;
    }
    const QString file = QStringLiteral(":/icons/%1.svg").arg(QString::fromStdString(name));
    // A name without a file is cached as a null icon, so the resource is looked up once; newAction
    // leaves such an action without an icon.
    QIcon made = QFile::exists(file) ? QIcon(file) : QIcon();
    icons_.emplace(name, made);
    return made;
}

void MainActions::create(QWidget* parent) {
    // This forgets the earlier objects but does not delete them: they belong to the Qt parents
    // they were made with.
    clear();
    loadIcons();
    photoToolGroup = new QActionGroup(parent);
    orthoToolGroup = new QActionGroup(parent);
    for (std::size_t i = 0; i < internal::kActionRowCount; ++i) {
        const internal::ActionRow& row = internal::kActionRows[i];
        QAction* action = newAction(parent, row.icon ? icon(row.icon) : QIcon());
        action->setObjectName(QString::fromLatin1(row.name));
        // Has to come before setChecked below, which has no effect on an action that is not
        // checkable.
        action->setCheckable((row.flags & internal::kCheckable) != 0);
        applyShortcut(action, row.shortcut);
        // Any group name other than "photo" lands in the ortho group. Joining before the checked
        // state is set lets the exclusive group take note of its initially checked tool.
        if (row.group != nullptr) {
            (std::strcmp(row.group, "photo") == 0 ? photoToolGroup : orthoToolGroup)
                ->addAction(action);
        }
        action->setChecked((row.flags & internal::kChecked) != 0);
        // Names are the key for menus, texts and lookups, so they must be unique across this table
        // and the command rows: a later action of the same name would replace this one in the map.
        actions_[row.name] = action;
        ordered_.push_back(action);
    }
    for (const CommandRow& row : commandRows()) {
        if (row.action == nullptr) {
            continue;
        }
        QAction* action = newAction(parent, row.icon ? icon(row.icon) : QIcon());
        action->setObjectName(QString::fromLatin1(row.action));
        applyShortcut(action, row.shortcut);
        actions_[row.action] = action;
        ordered_.push_back(action);
    }
    // Explicit roles tell macOS which entries belong in the application menu; without them Qt
    // guesses from the text, which changes with the translation.
    if (QAction* a = action("actionToolsPreferences")) {
        a->setMenuRole(QAction::PreferencesRole);
    }
    if (QAction* a = action("actionHelpAbout")) {
        a->setMenuRole(QAction::AboutRole);
    }
    if (QAction* a = action("actionFileExit")) {
        a->setMenuRole(QAction::QuitRole);
    }
    // Made once, hidden and without text; updateRecentFileActions later fills and shows as many as
    // there are files. The reference to the pointer is what stores each new action in the array.
    for (QAction*& recent : recentFileActions) {
        recent = new QAction(parent);
        recent->setVisible(false);
    }
}

void MainActions::clear() {
    actions_.clear();
    menus_.clear();
    ordered_.clear();
    photoToolGroup = orthoToolGroup = nullptr;
    wandToolButton = nullptr;
    wandMenu = nullptr;
    wandWidgetAction = nullptr;
    recentFilesSeparator = nullptr;
    recentFileActions.fill(nullptr);
    paneToggleActions.clear();
    toolBarToggleActions.clear();
}

QWidgetAction* MainActions::wandDropDown(QToolBar* toolbar) {
    // The wand's actions must exist before the drop-down is asked for. The menu, button and widget
    // action are each made once, as children of the toolbar of that first call; later calls return
    // the same widget action whichever toolbar is passed.
    QAction* wand = action("actionPhotoToolWand");
    if (wand == nullptr || toolbar == nullptr) {
        return nullptr;
    }
    if (wandMenu == nullptr) {
        wandMenu = new QMenu(toolbar);
        wandMenu->setObjectName(QStringLiteral("wandMenu"));
        wandMenu->addAction(action("actionWandOptions"));
    }
    if (wandToolButton == nullptr) {
        wandToolButton = new QToolButton(toolbar);
        wandToolButton->setObjectName(QStringLiteral("wandToolButton"));
        // The button takes its icon, text and checked state from the action and follows it, so the
        // toolbar and the menu show the same tool state.
        wandToolButton->setDefaultAction(wand);
        wandToolButton->setMenu(wandMenu);
        wandToolButton->setPopupMode(QToolButton::MenuButtonPopup);
        // As the toolbar makes its own buttons: flat, no focus, its icon size and style.
        wandToolButton->setAutoRaise(true);
        wandToolButton->setFocusPolicy(Qt::NoFocus);
        wandToolButton->setIconSize(toolbar->iconSize());
        wandToolButton->setToolButtonStyle(toolbar->toolButtonStyle());
        // The values set above hold for the moment of creation; these connections carry later
        // changes, which a toolbar passes on only to buttons it made itself.
        QObject::connect(toolbar, &QToolBar::iconSizeChanged, wandToolButton,
                         &QToolButton::setIconSize);
        QObject::connect(toolbar, &QToolBar::toolButtonStyleChanged, wandToolButton,
                         &QToolButton::setToolButtonStyle);
    }
    if (wandWidgetAction == nullptr) {
        wandWidgetAction = new QWidgetAction(toolbar);
        wandWidgetAction->setObjectName(QStringLiteral("wandWidgetAction"));
        // The widget action takes ownership of the button from here on.
        wandWidgetAction->setDefaultWidget(wandToolButton);
    }
    return wandWidgetAction;
}

QAction* MainActions::action(const std::string& name) const {
    const auto found = actions_.find(name);
    return found == actions_.end() ? nullptr : found->second;
}

QMenu* MainActions::menu(const std::string& name) const {
    const auto found = menus_.find(name);
    return found == menus_.end() ? nullptr : found->second;
}

QMenu* MainActions::buildMenu(const std::string& name, QWidget* parent) {
    // Submenus are built on demand by the menu that holds them, so createMenus may reach a layout
    // whose menu exists already. Returning it keeps one QMenu per name.
    if (QMenu* built = menu(name)) {
        return built;
    }
    for (std::size_t i = 0; i < internal::kMenuLayoutCount; ++i) {
        const internal::MenuLayout& layout = internal::kMenuLayouts[i];
        if (name != layout.name) {
            continue;
        }
        auto* m = new QMenu(parent);
        m->setObjectName(QString::fromLatin1(layout.name));
        // Registered before its entries are read, so that any lookup of this name during the
        // nested builds finds this menu and does not make a second one.
        menus_[layout.name] = m;
        for (const char* const* e = layout.entries; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry == "-") {
                m->addSeparator();
            } else if (entry == "@recent") {
                recentFilesSeparator = m->addSeparator();
                for (QAction* recent : recentFileActions) {
                    m->addAction(recent);
                }
            } else if (entry == "@panes") {
                // The menu receives the actions the list holds at this moment, so the pane and
                // toolbar lists must be filled before the menus are built.
                m->addActions(paneToggleActions);
            } else if (entry == "@toolbars") {
                m->addActions(toolBarToggleActions);
            } else if (entry[0] == '#') {
                // In "menuFile", "#" reads the rows placed at "menuFile" and "#export" those at
                // "menuFile#export".
                const std::string place = entry == "#" ? name : name + entry;
                for (const CommandRow* row : commandRowsAt(place)) {
                    if (QAction* a = action(row->action)) {
                        m->addAction(a);
                    }
                }
            } else if (entry.rfind("menu", 0) == 0) {
                // The prefix is tested before the action lookup, so an action's name must not
                // begin with "menu". The submenu needs a layout row of its own, since the result
                // is added without a null check.
                m->addMenu(buildMenu(entry, parent));
            } else if (QAction* a = action(entry)) {
                m->addAction(a);
            }
        }
        return m;
    }
    return nullptr;
}

void MainActions::createMenus(QMenuBar* bar) {
    for (std::size_t i = 0; i < internal::kMenuLayoutCount; ++i) {
        const internal::MenuLayout& layout = internal::kMenuLayouts[i];
        // Submenus are built here too, but only those marked for the bar are added to it, in table
        // order.
        QMenu* m = buildMenu(layout.name, bar);
        if (layout.onMenuBar && m != nullptr) {
            bar->addMenu(m);
        }
    }
    // Only now does the separator of the recent files exist, so its visibility can be set to match
    // the list.
    updateRecentFileActions();
}

void MainActions::retranslate() {
    for (std::size_t i = 0; i < internal::kActionRowCount; ++i) {
        const internal::ActionRow& row = internal::kActionRows[i];
        QString text = translated(row.text);
        QString tip = translated(row.tip);
        // These two source texts take the product name as an argument, filled in after translation
        // so that a translator can place it freely.
        if (std::strcmp(row.name, "actionHelpAbout") == 0) {
            text = text.arg(QLatin1String(kProductName));
        } else if (std::strcmp(row.name, "actionCheckForUpdates") == 0) {
            tip = tip.arg(QLatin1String(kProductName));
        }
        setActionTexts(action(row.name), text, tip);
    }
    for (const CommandRow& row : commandRows()) {
        if (row.action != nullptr) {
            setActionTexts(action(row.action), translated(row.label), translated(row.tip));
        }
    }
    for (std::size_t i = 0; i < internal::kMenuLayoutCount; ++i) {
        // A menu that is not built yet is looked up as null and skipped, so this may run before
        // createMenus.
        setMenuTitle(menu(internal::kMenuLayouts[i].name),
                     translated(internal::kMenuLayouts[i].title));
    }
}

void MainActions::updateRecentFileActions() {
    const QStringList files = QSettings().value(kRecentFileListKey).toStringList();
    const int shown = std::min<int>(int(files.size()), kRecentFileCount);
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* recent = recentFileActions[std::size_t(i)];
        if (recent == nullptr) {
            continue;
        }
        if (i < shown) {
            // The number goes in first, so a "%1" within a file name is not taken for a place
            // marker. With two files stored, the first two entries begin with "&1" and "&2", the
            // digit being the mnemonic, and the rest are hidden.
            recent->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(strippedName(files[i])));
            // The text shows the file name alone; the full path travels in the data for whoever
            // opens the file.
            recent->setData(files[i]);
            recent->setStatusTip(files[i]);
        }
        recent->setVisible(i < shown);
    }
    if (recentFilesSeparator != nullptr) {
        recentFilesSeparator->setVisible(shown > 0);
    }
}

void MainActions::addRecentFile(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    QSettings settings;
    QStringList files = settings.value(kRecentFileListKey).toStringList();
    // Removing before prepending moves a known path to the front without a duplicate: a, b, c with
    // b added becomes b, a, c. Paths are compared as exact text.
    files.removeAll(path);
    files.prepend(path);
    // A loop, because the stored list may already be longer than the limit by more than one.
    while (files.size() > kRecentFileCount) {
        files.removeLast();
    }
    settings.setValue(kRecentFileListKey, files);
    updateRecentFileActions();
}

}  // namespace orb
