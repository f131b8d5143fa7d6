#pragma once

// Test support: scripts a user would write, run through the interpreter host with Orbisculp
// imported, their output collected.

#include <gtest/gtest.h>

#include <string>

#include "dem/dem_components.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "foundation/testing/log_capture.h"
#include "ortho/ortho_components.h"
#include "project/archive/project_xml_storage.h"
#include "scripting/host/testing/host_session.h"
#include "tiled/tiled_model.h"

namespace orb::testing {

// The component types and the project storage a program registers at start-up.
inline void registerProjectSupport() {
    static const bool once = [] {
        registerDocumentComponents();
        registerDenseCloudComponent();
        registerDemComponents();
        registerOrthoComponents();
        registerTiledModelComponent();
        installProjectXmlStorage();
        return true;
    }();
    (void)once;
}

struct ScriptRun {
    bool ok = false;
    std::string out;
    std::string err;
};

// Runs `code` in the main namespace (the names of earlier scripts stay).
inline ScriptRun runScriptText(const std::string& code) {
    registerProjectSupport();
    PyInterpreter& host = startedHost();
    LogCapture log;
    ScriptRun run;
    run.ok = host.runString(code);
    run.out = log.out();
    run.err = log.err();
    return run;
}

}  // namespace orb::testing

// The script must run to its end (its assertions hold); its error output is shown otherwise.
#define ORB_EXPECT_SCRIPT(code)                                                     \
    do {                                                                            \
        const ::orb::testing::ScriptRun run_ = ::orb::testing::runScriptText(code); \
        EXPECT_TRUE(run_.ok) << run_.err;                                           \
    } while (false)
