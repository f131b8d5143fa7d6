// The services' addresses read from the settings: only https addresses of a host replace the
// defaults, and a bad one is refused with the setting's name.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>

#include "commands/publish/uploader.h"

namespace orb {
namespace publish_sites_test {

TEST(PublishSites, SettingsNameHttpsHostsOnly) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* value;
        bool accepted;
        const char* expected;  // the address used when accepted
    };
    const Case cases[] = {
        {"", true, "https://api.sketchfab.com"},  // empty: the default stays
        {"https://sketch.example.org", true, "https://sketch.example.org"},
        {"https://sketch.example.org:8443", true, "https://sketch.example.org:8443"},
        {"  https://sketch.example.org  ", true, "https://sketch.example.org"},
        {"http://sketch.example.org", false, ""},
        {"http://127.0.0.1:8080", false, ""},  // plain http only for tests' own sites
        {"https://sketch.example.org/v3", false, ""},
        {"https://sketch.example.org?key=1", false, ""},
        {"https://user:secret@sketch.example.org", false, ""},
        {"file:///etc/passwd", false, ""},
        {"sketch.example.org", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QSettings settings(folder.filePath("publish.ini"), QSettings::IniFormat);
        settings.clear();
        settings.setValue("publish/sketchfab_api", QString::fromUtf8(c.value));
        if (c.accepted) {
            const PublishSites sites = publishSitesFromSettings(settings);
            EXPECT_EQ(sites.sketchfabApi.toStdString(), c.expected);
            EXPECT_EQ(sites.mapboxApi.toStdString(), "https://api.mapbox.com");
        } else {
            try {
                (void)publishSitesFromSettings(settings);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find("publish/sketchfab_api"), std::string::npos)
                    << e.what();
            }
        }
    }
}

}  // namespace publish_sites_test
}  // namespace orb
