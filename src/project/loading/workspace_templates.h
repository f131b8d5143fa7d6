#pragma once

// File name templates expanded against a document: the paths that export and script tasks write
// ("{projectfolder}/{projectname}_report.pdf", "{projectfolder}/run_{filenum:03}.py").
//
// Fields: {projectfolder} the folder of the document's project file (inserted as it is),
// {projectname} that file's name without its extension (a name: it cannot add folders), both
// empty for a document without a project path; {filenum} the number given. With a null document
// the two project fields stay as written. Expansion is one pass with the format specs of
// foundation/file_template.h, so text taken from a path is never expanded again; unknown fields
// stay as written.
//
// Fails: template_field_error naming a field whose width no file name can hold (more than
// kMaxFileNameBytes, foundation/file_template.h), before anything is padded. Threads: reads the
// project path under the document lock; no state of its own.

#include <memory>
#include <string>

namespace orb {

class Workspace;

std::string expandProjectTemplate(const std::string& text,
                                  const std::shared_ptr<Workspace>& workspace,
                                  unsigned long filenum);

}  // namespace orb
