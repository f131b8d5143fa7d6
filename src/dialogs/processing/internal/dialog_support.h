#pragma once

// What the processing dialogs share: whole numbers as the user types them (digits grouped by the
// default locale), the text of a chunk row, the names of the LAS point classes and the warning
// box. These stand in for the custom widgets of the progress dialogs' library until it lands;
// the dialogs use nothing else of it, so the swap is local to this header.
//
// Threads: the interface thread. Fails: as each function says.

#include <QString>
#include <QValidator>
#include <set>

class QGroupBox;
class QIcon;
class QWidget;

namespace orb {

class Chunk;

namespace internal {

// A validator of whole numbers: digits (with a leading sign when signs are allowed), the
// locale's group separators put back every three digits. Empty text and a lone sign pass.
class IntValidator : public QValidator {
  public:
    IntValidator(bool allowSigns, QObject* parent);
    State validate(QString& input, int& pos) const override;

  private:
    bool allowSigns_;
};

// The text as a decimal integer in the default locale (group separators allowed); 0 when it
// cannot be read or does not fit an int.
int localeToInt(const QString& text);
// The integer in the default locale, with group separators.
QString localeToString(int value);

// "<label> (<n> cameras[, <n> markers][, <n> frames])[ [R]| [S]]", the counts translated in
// `context`.
QString chunkRowText(const Chunk& chunk, const char* context);
// The chunk icon for an enabled or a disabled chunk.
QIcon chunkIcon(bool enabled);

// The LAS classes 0 to 18 have names (context "PointClasses").
inline constexpr int kNamedPointClasses = 19;
// The class's name; empty for a class without one.
QString pointClassName(int pointClass);
// "All" for an empty set, otherwise the names (or numbers, for classes without a name) in class
// order, joined by ", ".
QString pointClassesText(const std::set<int>& classes);

// Makes a checkable group box collapse: unchecked hides its child widgets (the stand-in for the
// collapsible group box of the progress dialogs' library).
void makeCollapsible(QGroupBox* box);

// A modal warning titled with the application name, with an OK button.
void warnUser(QWidget* parent, const QString& text);
// The same as an information box.
void informUser(QWidget* parent, const QString& text);

}  // namespace internal
}  // namespace orb
