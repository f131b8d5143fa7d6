// Every foreign calibration reader takes a file of up to kMaxCalibrationFileBytes and refuses a
// longer one, so that an endless input (a link to /dev/zero) is read no further.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "camera/australis_calibration.h"
#include "camera/calcam_calibration.h"
#include "camera/calibcam_calibration.h"
#include "camera/calibration.h"
#include "camera/inpho_calibration.h"
#include "camera/photomodeler_calibration.h"
#include "camera/usgs_calibration.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace calibration_file_bounds_test {

// Pairs the writer and reader of one format so that a single loop can put every format through the
// same checks. Each callback builds its own record, so nothing but the file's bytes passes from
// writing to reading.
struct Format {
    const char* name;
    std::function<bool(std::ostream&)> write;  // a valid file of the format
    std::function<bool(std::istream&)> read;
};

// The records hold just enough for a writer to accept them. The readers' records are thrown away,
// so the test covers acceptance and refusal, not the values read back.
std::vector<Format> formats() {
    return {
        {"australis",
         [](std::ostream& out) {
             AustralisCalibration r;
             r.H = 6000, r.V = 4000, r.PH = r.PV = 0.006, r.C = 24;
             return writeAustralisCalibration(r, out, "cam");
         },
         [](std::istream& in) {
             AustralisCalibration r;
             return readAustralisCalibration(r, in);
         }},
        {"calcam",
         [](std::ostream& out) {
             CalCamCalibration r;
             // These numbers agree with the other entries: 36 / 6000 = 0.006 and 24 / 0.006 =
             // 4000.
             r.width = 6000, r.height = 4000, r.sensorWidth = 36, r.sensorHeight = 24, r.F = 4000;
             return writeCalCamCalibration(r, out, "cam");
         },
         [](std::istream& in) {
             CalCamCalibration r;
             return readCalCamCalibration(r, in);
         }},
        {"calibcam",
         [](std::ostream& out) {
             CalibCamCalibration r;
             r.width = 6000, r.height = 4000, r.pixelWidth = r.pixelHeight = 0.006, r.C = 24;
             return writeCalibCamCalibration(r, out, "cam");
         },
         [](std::istream& in) {
             CalibCamCalibration r;
             return readCalibCamCalibration(r, in);
         }},
        {"photomodeler",
         [](std::ostream& out) {
             PhotoModelerCalibration r;
             r.Ax = 6000, r.Ay = 4000, r.F = 24, r.Fw = 36, r.Fh = 24;
             return writePhotoModelerCalibration(r, out);
         },
         [](std::istream& in) {
             PhotoModelerCalibration r;
             return readPhotoModelerCalibration(r, in);
         }},
        {"inpho",
         [](std::ostream& out) {
             InphoCalibration r;
             // The scale is the reciprocal of the 0.006 used above, 1 / 0.006 = 166.7 rounded, and
             // the origin below is half the columns and rows.
             r.columns = 6000, r.rows = 4000, r.focalLength = 24, r.scaleX = r.scaleY = 166.7;
             r.originX = 3000, r.originY = 2000;
             return writeInphoCalibration(r, out, "cam");
         },
         [](std::istream& in) {
             InphoCalibration r;
             return readInphoCalibration(r, in);
         }},
        {"usgs",
         [](std::ostream& out) {
             UsgsCalibration r;
             r.width = 6000, r.height = 4000, r.PW = r.PH = 0.006, r.F = 24;
             return writeUsgsCalibration(r, out, "cam");
         },
         [](std::istream& in) {
             UsgsCalibration r;
             return readUsgsCalibration(r, in);
         }},
    };
}

TEST(CalibrationFiles, ReadersTakeFilesUpToTheBoundAndRefuseLongerOnes) {
    const auto limit = static_cast<std::size_t>(kMaxCalibrationFileBytes);
    for (const Format& format : formats()) {
        std::ostringstream out;
        // A fatal assertion leaves the whole test, so the formats after a failing writer are not
        // run.
        ASSERT_TRUE(format.write(out)) << format.name;
        const std::string text = out.str();
        // Needed for the padding below: resize would cut a longer text instead of extending it,
        // and the reader would then get a damaged file.
        ASSERT_LT(text.size(), limit);
        // Blank lines pad the file: every format passes over them.
        for (const std::size_t size : {limit, limit + 1}) {
            std::string padded = text;
            // Brings the file to exactly 16777216 bytes, then to 16777217, so the two runs lie on
            // either side of the bound.
            padded.resize(size, '\n');
            std::istringstream in(padded);
            // A new capture for each size keeps one run's messages out of the next run's check.
            testing::LogCapture log;
            if (size == limit) {
                // The bound is inclusive: a file of exactly the limit must still be read, with
                // nothing logged as an error.
                EXPECT_TRUE(format.read(in)) << format.name << " of " << size << " bytes";
                EXPECT_EQ(log.err(), "") << format.name;
                continue;
            }
            // Refused for its size, saying so: the caller gives the reason in one message.
            try {
                (void)format.read(in);
                // Reached when the reader returns at all, so a plain false also counts as a
                // failure; only the exception is accepted.
                ADD_FAILURE() << format.name << " of " << size << " bytes was read";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          "the file passes 16777216 bytes, more than its format holds")
                    << format.name;
            }
            // The exception must be the only report; a logged error as well would give the user
            // the reason twice.
            EXPECT_EQ(log.err(), "") << format.name;
        }
    }
    // The expected message spells the bound out as 16777216, so a change of the constant has to be
    // made here and in that text together.
    EXPECT_EQ(kMaxCalibrationFileBytes, 16 * 1024 * 1024);
}

}  // namespace calibration_file_bounds_test
}  // namespace orb
