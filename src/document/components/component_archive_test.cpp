// The lifecycle every component shares: lazy load of "doc.xml", item reads by offset and the
// conditional write through a temporary archive. Archives for reading are built here with the
// zip writer directly, so the readers are not checked against their own writer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "document/components/component_archive.h"
#include "document/components/masks.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"

namespace orb {
namespace component_archive_test {

// An entry given without the third value is stored as it is, and true deflates it. Test archives
// can therefore mix both methods, as the deflated "doc.xml" beside stored items does.
struct Entry {
    std::string name;
    std::string bytes;
    bool compress = false;
};

// Writes the entries in order; returns the writer's (size, offset) of each entry.
void writeArchive(const std::string& path, const std::vector<Entry>& entries) {
    ZipWriter writer;
    // A failed ASSERT returns from this helper alone, which is why the helper has to be void. The
    // calling test carries on after the failure is recorded.
    ASSERT_TRUE(writer.open(path));
    for (const Entry& e : entries) {
        writer.beginEntry(e.name, e.compress);
        ASSERT_TRUE(writeString(writer, e.bytes));
    }
    ASSERT_TRUE(writer.close());
}

// Neither element has a plane attribute, so the tests look both masks up under plane 0. An archive
// using this text needs entries named "c3.png" and "c5" for both cameras to be readable.
const char* kMasksDoc =
    "<?xml version=\"1.0\"?>\n<masks version=\"1.2.0\">"
    "<mask camera_id=\"3\" path=\"c3.png\"/><mask camera_id=\"5\" path=\"c5\"/></masks>\n";

// Names of everything directly inside the folder, so a temporary file left beside an archive shows
// up as an extra name. Subfolders are listed but not entered.
std::vector<std::string> folderListing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    // directory_iterator gives no order, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The same object is loaded before and after its archive exists, which shows that a failed load is
// not remembered and can be tried again.
TEST(ComponentArchive, AMissingArchiveFailsToLoadUntilItExists) {
    ScratchDirectory dir;
    const std::string path = dir / "masks.zip";
    auto masks = std::make_shared<Masks>(path);
    EXPECT_FALSE(masks->isLoaded());
    EXPECT_FALSE(masks->load(ProgressCallback()));
    EXPECT_FALSE(masks->isLoaded());

    // The hex escape ends at the P because P is no hex digit; a digit or a letter from A to F
    // there would be taken into it. Neither item is a decodable image, so the checks below hold
    // only if the bytes come back as stored.
    writeArchive(path, {{"c3.png", "\x89PNG three"}, {"c5", "five"}, {"doc.xml", kMasksDoc, true}});
    ASSERT_TRUE(masks->load(ProgressCallback()));
    EXPECT_TRUE(masks->isLoaded());
    EXPECT_FALSE(masks->isModified());
    EXPECT_EQ(masks->keys(), (KeySet{3, 5}));
    EXPECT_EQ(masks->mask(3, 0)->data, "\x89PNG three");
    EXPECT_EQ(masks->mask(5, 0)->data, "five");
}

TEST(ComponentArchive, ABadDocumentFailsToLoadAndChangesNothing) {
    const struct {
        const char* what;
        std::vector<Entry> entries;
    } cases[] = {
        {"no doc.xml", {{"c3.png", "x"}}},
        {"empty doc.xml", {{"c3.png", "x"}, {"doc.xml", ""}}},
        {"another root", {{"c3.png", "x"}, {"doc.xml", "<thumbnails version=\"1.2.0\"/>"}}},
        {"text that does not parse", {{"c3.png", "x"}, {"doc.xml", "<masks><mask"}}},
    };
    for (const auto& c : cases) {
        ScratchDirectory dir;
        const std::string path = dir / "masks.zip";
        writeArchive(path, c.entries);
        auto masks = std::make_shared<Masks>(path);
        EXPECT_FALSE(masks->load(ProgressCallback())) << c.what;
        EXPECT_FALSE(masks->isLoaded()) << c.what;
        EXPECT_FALSE(masks->isModified()) << c.what;
        EXPECT_EQ(masks->archivePath(), path) << c.what;

        // The document reader is also called on its own, which places the refusal in the shared
        // reading step and not just in what Masks makes of the result.
        ZipReader zip;
        XMLDocument doc("masks");
        EXPECT_FALSE(readComponentDocument(path, "masks", zip, doc)) << c.what;
    }
}

TEST(ComponentArchive, ADocumentStatingMoreThanTheXmlLimitIsRefusedBeforeInflating) {
    // A well-formed description whose stated size is restated: one byte past the limit (and a
    // bzip2 bomb's 5 GiB) is refused as stated, the true size still reads.
    const std::string xml = "<masks version=\"1.2.0\"/>";
    struct Case {
        const char* what;
        std::string archive;
        bool loads;
    };
    // The 5 GiB case is 5,368,709,120 bytes, more than 32 bits can hold, so the shift has to be
    // done on a 64-bit value.
    const Case cases[] = {
        {"deflate, its true size", zip_test::buildArchive({{"doc.xml", xml}}), true},
        {"deflate, one byte past the limit",
         zip_test::withStatedSize(zip_test::buildArchive({{"doc.xml", xml}}), 0,
                                  kMaxXMLTextBytes + 1),
         false},
        {"bzip2, 5 GiB",
         zip_test::withStatedSize(zip_test::buildBzip2Archive({{"doc.xml", xml}}), 0,
                                  uint64_t{5} << 30),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        const std::string path = dir.write("masks.zip", c.archive);
        ZipReader zip;
        // The root starts out named "old" so that a refused read can be seen to leave the caller's
        // document alone: it must still be "old" afterwards, while a successful read replaces it
        // with "masks".
        XMLDocument doc("old");
        EXPECT_EQ(readComponentDocument(path, "masks", zip, doc), c.loads);
        EXPECT_EQ(doc.root->name, c.loads ? "masks" : "old");
        auto masks = std::make_shared<Masks>(path);
        EXPECT_EQ(masks->load(ProgressCallback()), c.loads);
    }
}

TEST(ComponentArchive, ElementsWithoutAUsableKeyOrEntryAreSkipped) {
    ScratchDirectory dir;
    const std::string path = dir / "masks.zip";
    // Only cameras 1 and 6 survive. The others fall out for a missing id, a negative id, an empty
    // path, a path with no entry and an element not named mask. A bad element costs only itself,
    // and the load still succeeds.
    const char* doc =
        "<masks version=\"9\"><mask camera_id=\"1\" path=\"C1.PNG\"/><mask path=\"c1.png\"/>"
        "<mask camera_id=\"-4\" path=\"c1.png\"/><mask camera_id=\"2\" path=\"\"/>"
        "<mask camera_id=\"3\" path=\"missing.png\"/><other camera_id=\"4\" path=\"c1.png\"/>"
        "<mask camera_id=\"6\" plane=\"2\" path=\"c6.png\"/></masks>";
    // (Each usable key names an entry of its own: one entry under two keys is refused.)
    writeArchive(path, {{"c1.png", "one"}, {"c6.png", "six"}, {"doc.xml", doc, true}});
    auto masks = std::make_shared<Masks>(path);
    ASSERT_TRUE(masks->load(ProgressCallback()));
    // Entry names are found without regard to case; the version is not checked.
    EXPECT_EQ(masks->keyPairs(), (std::set<internal::ImageItemKey>{{1, 0}, {6, 2}}));
    EXPECT_EQ(masks->mask(1, 0)->data, "one");
    EXPECT_EQ(masks->mask(6, 2)->data, "six");
}

TEST(ComponentArchive, ManyThreadsLoadingAtOnceReadOnce) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> loaded{false};
        std::atomic<int> reads{0};
        std::atomic<int> ready{0};
        // Only the address of this int is handed to lockedLoad, the same one from each thread, so
        // that all eight calls concern one object. Its value plays no part.
        int object = 0;
        std::vector<std::thread> threads;
        std::atomic<int> successes{0};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                ready.fetch_add(1);
                // Holds each thread until all eight have started, so that they reach lockedLoad
                // close together. Without it an early thread could finish loading before the next
                // one exists, and the test would pass without any contention.
                while (ready.load() < 8) {
                    std::this_thread::yield();
                }
                const bool ok = lockedLoad(loaded, &object, [&] {
                    reads.fetch_add(1);
                    // Keeps the read going for a while so that the other threads arrive while it
                    // is still in progress.
                    for (int i = 0; i < 100; ++i) {
                        std::this_thread::yield();
                    }
                    return true;
                });
                // Threads that did not do the read must also get true, hence eight successes
                // against a single read.
                successes.fetch_add(ok ? 1 : 0);
            });
        }
        for (auto& t : threads) {
            // The threads use this round's locals by reference, so they have to end before those
            // go out of scope. Destroying a thread that was not joined would also terminate the
            // program.
            t.join();
        }
        EXPECT_EQ(reads.load(), 1);
        EXPECT_EQ(successes.load(), 8);
    }
}

TEST(ComponentArchive, AFailedOrThrowingReadLeavesTheFlagClearAndTheMutexFree) {
    std::atomic<bool> loaded{false};
    int object = 0;
    EXPECT_FALSE(lockedLoad(loaded, &object, [] { return false; }));
    EXPECT_FALSE(loaded);
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    EXPECT_THROW((void)lockedLoad(loaded, &object, []() -> bool { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(lockedLoad(loaded, &object, [] { return true; }));  // would deadlock if held
    EXPECT_TRUE(loaded);
}

TEST(ComponentArchive, ReadsAnItemByItsLocalHeaderOffset) {
    ScratchDirectory dir;
    const std::string path = dir / "a.zip";
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        // The pattern runs through all 256 byte values before it repeats, since 7 and 256 share no
        // factor; index 37 gives 259, stored as 3. A read that starts a few bytes off therefore
        // cannot match.
        big[i] = static_cast<char>(i * 7);
    }
    // The leading entry moves the two that are read away from the start of the file, and those two
    // cover a stored and a deflated item.
    writeArchive(path, {{"first", "abc"}, {"second", big}, {"third", "xyz", true}});
    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    for (const auto& [name, bytes] :
         std::vector<std::pair<std::string, std::string>>{{"second", big}, {"third", "xyz"}}) {
        ArchiveEntryRef ref;
        ASSERT_TRUE(locateItemEntry(zip, name, ref)) << name;
        EXPECT_FALSE(ref.loaded);
        EXPECT_FALSE(ref.modified);
        // The size recorded is that of the inflated bytes, 3 for the deflated "xyz".
        EXPECT_EQ(ref.entrySize, bytes.size());
        std::string data;
        ASSERT_TRUE(readItemEntry(path, ref, data)) << name;
        EXPECT_EQ(data, bytes) << name;
    }
    ArchiveEntryRef ref;
    EXPECT_FALSE(locateItemEntry(zip, "", ref));
    EXPECT_FALSE(locateItemEntry(zip, "absent", ref));
    std::string data;
    EXPECT_FALSE(readItemEntry(path, ArchiveEntryRef::inArchive(0, 0), data));
    EXPECT_FALSE(readItemEntry(dir / "absent.zip", ArchiveEntryRef::inArchive(3, 0), data));
}

TEST(ComponentArchive, ACleanComponentWrittenToItsOwnPathTouchesNoFile) {
    ScratchDirectory dir;
    const std::string path = dir / "masks.zip";
    writeArchive(path, {{"c3.png", "\x89PNG three"}, {"c5", "five"}, {"doc.xml", kMasksDoc, true}});
    // Time and contents are both kept, because a rewrite with identical bytes would show only in
    // the time.
    const auto before = std::filesystem::last_write_time(path);
    const std::string bytes = slurp(path);

    auto unloaded = std::make_shared<Masks>(path);
    // Writing an unloaded component to its own path succeeds without loading it, as the next check
    // shows.
    EXPECT_TRUE(unloaded->writeArchive(path, ProgressCallback()));
    EXPECT_FALSE(unloaded->isLoaded());

    auto loaded = std::make_shared<Masks>(path);
    ASSERT_TRUE(loaded->load(ProgressCallback()));
    ASSERT_NE(loaded->mask(3, 0), nullptr);  // read items stay clean
    EXPECT_TRUE(loaded->writeArchive(path, ProgressCallback()));

    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"masks.zip"});
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_EQ(slurp(path), bytes);
}

TEST(ComponentArchive, AFailedWriteLeavesTheOldArchiveAndNoTemporary) {
    ScratchDirectory dir;
    const std::string path = dir / "masks.zip";
    writeArchive(path, {{"c3.png", "\x89PNG three"}, {"doc.xml", kMasksDoc, true}});
    const std::string bytes = slurp(path);

    {
        ZipWriter refused;
        // The callback writes without error and then returns false, so its result alone must be
        // enough to abandon the archive, half-written entry included.
        EXPECT_FALSE(writeComponentArchive(path, 6, refused, [](ZipWriter& zip) {
            zip.beginEntry("partial", false);
            EXPECT_TRUE(writeString(zip, "half"));
            return false;
        }));
    }
    {
        ZipWriter throwing;
        // An exception from the callback has to reach the caller, with the same clean-up as a
        // false result; the checks after both blocks cover the two together.
        EXPECT_THROW(
            (void)writeComponentArchive(
                path, 6, throwing, [](ZipWriter&) -> bool { throw std::runtime_error("stop"); }),
            std::runtime_error);
    }
    EXPECT_EQ(slurp(path), bytes);
    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"masks.zip"});
}

TEST(ComponentArchive, AComponentThatFailedToLoadIsNeverWrittenOverItsArchive) {
    ScratchDirectory dir;
    const std::string path = dir / "masks.zip";
    // An archive this version cannot read (another root) but that must survive as it is.
    writeArchive(path, {{"c3.png", "\x89PNG three"},
                        {"doc.xml", "<masks2 version=\"2.0.0\"><mask camera_id=\"3\"/></masks2>"}});
    const std::string bytes = slurp(path);
    auto masks = std::make_shared<Masks>(path);
    masks->remove(3, 0);  // an edit marks it modified although nothing could be read
    masks->setMask(4, std::make_shared<Mask>(), 0);
    EXPECT_TRUE(masks->isModified());
    // The three ways out report the failure differently: writeArchive returns false, save returns
    // null and copy throws. A clean component would get true for its own path, so the pending
    // edits matter here.
    EXPECT_FALSE(masks->writeArchive(path, ProgressCallback()));
    EXPECT_EQ(masks->save(dir / "copy/masks.zip", ProgressCallback()), nullptr);
    EXPECT_THROW((void)masks->copy(ProgressCallback()), disk_io_error);
    EXPECT_EQ(slurp(path), bytes);
    EXPECT_EQ(masks->archivePath(), path);
    EXPECT_FALSE(std::filesystem::exists(dir / "copy/masks.zip"));
}

TEST(ComponentArchive, NewDocumentsCarryTheVersionAndReportProgressPerItem) {
    const XMLDocument doc = newComponentDocument("shapes");
    EXPECT_EQ(doc.root->name, "shapes");
    EXPECT_EQ(doc.root->attribute("version"), "1.2.0");

    struct Recorder : ProgressCallback {
        // Mutable because setProgress is const in the interface it overrides.
        mutable std::vector<double> values;
        void setProgress(double percent) const override { values.push_back(percent); }
    } recorder;
    for (std::size_t i = 0; i < 4; ++i) {
        // The index counts from zero and the item is reported as done, so index 0 of 4 gives 25
        // and index 3 gives 100.
        reportItemProgress(recorder, i, 4);
    }
    // With no items nothing is reported, so the list below still holds just the four values from
    // the loop.
    reportItemProgress(recorder, 0, 0);
    EXPECT_EQ(recorder.values, (std::vector<double>{25, 50, 75, 100}));
}

}  // namespace component_archive_test

}  // namespace orb
