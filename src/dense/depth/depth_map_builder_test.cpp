/*
 * Checks how device registration, thread count and opening failures shape the builder's workers,
 * and how the settings helpers map their inputs. Most builder tests replace openDevice with a
 * lambda, so they need no OpenCL hardware; one test uses the default opener and is skipped when no
 * test device is found. The replacement must be in place before initDevices, which calls it once
 * per registered device.
 */
#include "dense/depth/depth_map_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dense/stereo/testing/ocl_test_device.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace depth_map_builder_test {

// Makes a distinguishable handle from a number. It refers to no real platform, so it may only be
// used with a replaced openDevice that doesn't pass it to OpenCL.
cl_platform_id platformHandle(std::uintptr_t v) {
    return reinterpret_cast<cl_platform_id>(v);
}
cl_device_id deviceHandle(std::uintptr_t v) {
    return reinterpret_cast<cl_device_id>(v);
}

TEST(DepthMapBuilder, WorkersPerDeviceAndTheProcessorWorker) {
    struct Case {
        int devices;
        std::int32_t cpuThreads;
        size_t workers;
        bool cpuWorker;
    };
    // With no device there is one worker whatever cpuThreads says. With two devices, cpuThreads 0
    // gives two workers and 4 gives three, the extra one being the processor worker.
    for (const Case& c :
         {Case{0, 0, 1, true}, Case{0, 6, 1, true}, Case{2, 0, 2, false}, Case{2, 4, 3, true}}) {
        DepthMapBuilder builder;
        builder.settings.downscale = 4;
        builder.cpuThreads = c.cpuThreads;
        std::vector<cl_device_id> opened;
        builder.openDevice = [&](DepthWorkerContext& worker, const OpenCLDeviceRef& d) {
            // Checked inside the opener because a look after initDevices couldn't tell whether the
            // settings arrived before or after the device was opened.
            EXPECT_EQ(worker.settings.downscale, 4) << "settings copied before the device opens";
            opened.push_back(d.device);
            return true;
        };
        for (int d = 0; d < c.devices; ++d) {
            builder.addDevice(platformHandle(1), deviceHandle(100 + d), "gpu");
        }
        builder.initDevices();
        EXPECT_EQ(builder.workers.size(), c.workers);
        EXPECT_EQ(builder.workerProgress.size(), c.workers);
        // An ASSERT, since the loop below indexes opened by device number and would read past its
        // end if an opening were missing.
        ASSERT_EQ(opened.size(), size_t(c.devices));
        for (int d = 0; d < c.devices; ++d) {
            EXPECT_EQ(opened[d], deviceHandle(100 + d)) << "devices open in registration order";
        }
        if (c.devices == 0) {
            EXPECT_EQ(builder.cpuThreads, 0) << "the processor worker takes the default count";
        }
        for (const DepthWorkerContext& w : builder.workers) {
            EXPECT_EQ(w.settings.downscale, 4);
        }
    }
}

// A device that fails to open is dropped with "Can't initialize OpenCL" in the log, and the
// build goes on with the devices that opened; when none did and no processor worker was asked
// for, one processor worker (default thread count) takes the work.
TEST(DepthMapBuilder, DeviceThatFailsToOpenFallsBackToTheOthersOrTheProcessor) {
    struct Case {
        std::int32_t cpuThreads;
        std::vector<std::string> devices;  // "bad..." fail to open
        std::vector<std::string> kept;
        std::size_t workers;
        std::int32_t cpuThreadsAfter;
    };
    // In the second case three workers exist at first. The failure of bad1 erases worker 0, good
    // then opens on the worker that moved into slot 0, and bad2 erases slot 1, which leaves one.
    // In the fifth case the processor worker was asked for, so it survives the failed device and
    // keeps its 3 threads.
    const Case cases[] = {
        {2, {"good", "bad"}, {"good"}, 2, 2},
        {0, {"bad1", "good", "bad2"}, {"good"}, 1, 0},
        {0, {"bad"}, {}, 1, 0},
        {0, {"bad1", "bad2"}, {}, 1, 0},
        {3, {"bad"}, {}, 1, 3},
        {0, {"good1", "good2"}, {"good1", "good2"}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices.size());
        orb::testing::LogCapture log;
        DepthMapBuilder builder;
        builder.cpuThreads = c.cpuThreads;
        builder.settings.downscale = 8;
        for (std::size_t d = 0; d < c.devices.size(); ++d) {
            builder.addDevice(platformHandle(1), deviceHandle(1 + d), c.devices[d]);
        }
        builder.openDevice = [](DepthWorkerContext&, const OpenCLDeviceRef& d) {
            // Searching backwards from position 0 can match only at the start of the name, so this
            // is a prefix test.
            return d.name.rfind("bad", 0) != 0;
        };
        EXPECT_NO_THROW(builder.initDevices());
        EXPECT_EQ(builder.workers.size(), c.workers);
        EXPECT_EQ(builder.workerProgress.size(), c.workers);
        EXPECT_EQ(builder.cpuThreads, c.cpuThreadsAfter);
        std::vector<std::string> kept;
        for (const OpenCLDeviceRef& d : builder.devices) {
            kept.push_back(d.name);
        }
        EXPECT_EQ(kept, c.kept);
        // Also covers the fallback worker, which is created after the device loop and needs its
        // own copy of the settings.
        for (const DepthWorkerContext& w : builder.workers) {
            EXPECT_EQ(w.settings.downscale, 8);
        }
        // The message is expected exactly when a device was lost; a run in which all open must not
        // log it.
        const bool failed = c.kept.size() < c.devices.size();
        EXPECT_EQ(log.err().find("Can't initialize OpenCL on device bad") != std::string::npos,
                  failed)
            << log.err();
    }
}

// The default opener opens the device for the worker's matcher; the processor worker has none.
TEST(DepthMapBuilder, DefaultOpenerGivesTheDeviceWorkerItsDevice) {
    std::string why;
    const auto device = orb::testing::findOclTestDevice(why);
    if (!device) {
        GTEST_SKIP() << why;
    }
    orb::testing::LogCapture log;
    DepthMapBuilder builder;
    // A nonzero count together with a device asks for the processor worker as well, which takes
    // index 0 and puts the device worker at index 1.
    builder.cpuThreads = 1;
    builder.addDevice(device->platform, device->device, "test device");
    builder.initDevices();
    ASSERT_EQ(builder.workers.size(), 2u);
    EXPECT_FALSE(builder.workers[0].matcher.hasOpenCL());
    EXPECT_TRUE(builder.workers[1].matcher.hasOpenCL());
}

TEST(DepthMapSettingsFromParameters, FilterModes) {
    struct Case {
        std::int32_t mode;
        std::int32_t p2;
        float threshold;
        bool speckle;
    };
    // Modes 4 and -1 lie outside the enumeration on either side and must both give the default
    // row.
    for (const Case& c :
         {Case{0, 200, 0.001f, false}, Case{1, 800, 0.002f, false}, Case{2, 2000, 0.005f, true},
          Case{3, 200, 0.0f, false}, Case{4, 2000, 0.0f, true}, Case{-1, 2000, 0.0f, true}}) {
        DepthMapSettings s;
        // Starts from a value other than 40, so the check below proves that p1 is written in every
        // mode.
        s.p1 = 7;
        applyFilterMode(s, c.mode);
        EXPECT_EQ(s.p1, 40);
        EXPECT_EQ(s.p2, c.p2) << c.mode;
        EXPECT_EQ(s.filterThreshold, c.threshold) << c.mode;
        EXPECT_EQ(s.pairSpeckleFilter, c.speckle) << c.mode;
    }
}

TEST(DepthMapSettingsFromParameters, StereoPairThreadsAndDeviceMask) {
    DepthMapSettings s;
    // Starts well above 10 to show that the stereo settings replace the threshold, even when that
    // lowers it.
    s.pointThreshold = 500;
    applyStereoPairSettings(s);
    EXPECT_EQ(s.pointThreshold, 10);
    EXPECT_EQ(s.sigmaSpace, 8.0f);
    EXPECT_EQ(cpuWorkerThreads(8, 2), 6);
    EXPECT_EQ(cpuWorkerThreads(8, 9), 0);
    // A negative number of inactive cores must not give more threads than there are processors.
    EXPECT_EQ(cpuWorkerThreads(8, -3), 8);
    EXPECT_TRUE(deviceChosen(0x1, 0));
    EXPECT_TRUE(deviceChosen(0x1, 32));
    EXPECT_FALSE(deviceChosen(0x1, 1));
    EXPECT_TRUE(deviceChosen(0x80000000u, 31));
}

TEST(DepthMapSettingsFromParameters, PointThresholdFollowsTheMatchingDownscale) {
    // Tie points matched on photos reduced d times a side: the threshold over d squared, held
    // between the stereo pair's 10 and the threshold given.
    struct Case {
        std::int32_t threshold, downscale, expected;
    };
    // Division truncates: 100 / 9 gives 11. At downscale 4, 100 / 16 gives 6 and is raised to 10.
    // A threshold of 8 is already below the floor and comes back unchanged rather than raised, and
    // downscale -2 counts as full size, although its square would be 4.
    for (const Case& c : {Case{100, 0, 100}, Case{100, 1, 100}, Case{100, 2, 25}, Case{100, 3, 11},
                          Case{100, 4, 10}, Case{100, 8, 10}, Case{1000, 4, 62}, Case{10, 4, 10},
                          Case{8, 2, 8}, Case{100, -2, 100}}) {
        EXPECT_EQ(pointThresholdForMatching(c.threshold, c.downscale), c.expected)
            << c.threshold << " at downscale " << c.downscale;
    }
}

}  // namespace depth_map_builder_test
}  // namespace orb
