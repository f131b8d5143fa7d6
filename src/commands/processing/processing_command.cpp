#include "commands/processing/processing_command.h"

#include <QCoreApplication>
#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

void throwNotApplicable() {
    throw std::runtime_error("Operation not applicable");
}

bool everyFrameHas(const std::shared_ptr<Chunk>& chunk, bool (Frame::*has)() const) {
    if (!chunk) {
        return false;
    }
    const std::vector<std::shared_ptr<Frame>> frames = chunk->framesNoLoad();
    if (frames.empty()) {
        return false;
    }
    for (const std::shared_ptr<Frame>& frame : frames) {
        if (!((*frame).*has)()) {
            return false;
        }
    }
    return true;
}

void fillProperty(CommandProperty& property, const char* context, const char* name,
                  const QVariant& value, std::initializer_list<PropertyChoice> choices) {
    property.setName(QCoreApplication::translate(context, name));
    property.setValue(value);
    property.clearChoices();
    for (const PropertyChoice& c : choices) {
        property.addChoice(QCoreApplication::translate(context, c.label), c.value);
    }
}

void fillGroup(CommandProperty& group, const char* context, const char* name,
               std::vector<CommandProperty*> children) {
    group.setName(QCoreApplication::translate(context, name));
    group.setValue(QVariant());
    group.children = std::move(children);
}

}  // namespace orb
