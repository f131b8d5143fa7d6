/*
 * Fills the template fields from the workspace's path and the number, then expands the text once.
 */
#include "project/loading/workspace_templates.h"

#include "foundation/file_template.h"
#include "foundation/file_utils.h"
#include "project/loading/workspace.h"

namespace orb {

std::string expandProjectTemplate(const std::string& text,
                                  const std::shared_ptr<Workspace>& workspace,
                                  unsigned long filenum) {
    TemplateFields fields;
    if (workspace) {
        // One copy serves both fields, so they agree even if another thread changes the path
        // meanwhile.
        const std::string path = workspace->path();
        fields.setPath("projectfolder", directoryName(path));
        fields.setText("projectname", path.empty() ? std::string() : baseName(path));
    }
    fields.setNumber("filenum", filenum);
    return expandTemplate(text, fields);
}

}  // namespace orb
