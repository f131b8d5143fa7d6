// Orbisculp.Document as scripts use it: new documents, chunks added, activated and removed,
// projects saved and opened again, and the refusals with their messages.

#include "scripting/document/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "scripting/document/testing/script_checks.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/testing/test_handler.h"

namespace orb {
namespace document_test {

using ::testing::HasSubstr;
using testing::runScriptText;

// Equality goes by the document held, so d equals itself while two equally empty documents differ.
// The AssertionError raised inside the try is no TypeError, so it escapes the except and fails the
// script if hash(d) ever succeeds.
TEST(Document, NewDocumentsAreEmptyIndependentAndUnhashable) {
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
assert d.chunks == [] and d.chunk is None and d.path == ''
assert repr(d) == "<Document ''>", repr(d)
assert d != Orbisculp.Document() and d == d
try:
    hash(d)
    raise AssertionError('hashable')
except TypeError:
    pass
assert Orbisculp.Document.__doc__.startswith('Orbisculp project.')
)");
}

// The steps build on one another: a is active until b is assigned, and b is what remains once a is
// removed. other.chunks[1] selects b because both are the second chunk added to their document, so
// the keys match. A list holding a foreign chunk is refused before anything goes, so a survives
// remove([a, o]), while remove(o) alone returns True and still leaves two chunks. The helper
// compares whole messages, and an exception of another kind passes through it and ends the script.
TEST(Document, ChunksAreAddedActivatedAndRemovedByTheRules) {
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
a = d.addChunk(); b = d.addChunk()
assert [c.label for c in d.chunks] == ['Chunk 1', 'Chunk 2'], [c.label for c in d.chunks]
assert d.chunk == a, 'the first chunk is active'
d.chunk = b
assert d.chunk == b and d.chunk is not b
for bad in (None, 1):
    try:
        d.chunk = bad
        raise AssertionError('accepted')
    except TypeError as e:
        assert str(e) == 'expected value of class Chunk', e
other = Orbisculp.Document(); o = other.addChunk(); other.addChunk()
# Another document's chunk counts by its key only.
d.chunk = other.chunks[1]
assert d.chunk == b
def refused(call, kind, message):
    try:
        call()
    except kind as e:
        assert str(e) == message, str(e)
        return
    raise AssertionError('not refused')
refused(lambda: d.remove([a, o]), ValueError, 'sequence element is not a Chunk object')
assert len(d.chunks) == 2
refused(lambda: d.remove(5), ValueError, 'item is not a Chunk object')
assert d.remove(o) is True and len(d.chunks) == 2
assert d.remove([a]) is True and d.chunks == [b]
# The removed chunk is used up, and says so.
refused(lambda: setattr(a, 'label', 'detached'), RuntimeError,
        "chunk 'Chunk 1' was removed from its document")
assert d.chunks[0].label == 'Chunk 2'
assert d.clear() is True and d.chunks == []
b = d.addChunk()
refused(lambda: d.alignChunks(), TypeError, 'expected a list of chunks as an argument')
refused(lambda: d.alignChunks([b], method='points '), TypeError,
        "method should be in ['points', 'markers', 'cameras']")
refused(lambda: d.alignChunks([b], reference=3), TypeError,
        'reference chunk is specified but is not a Chunk object')
refused(lambda: d.mergeChunks(), TypeError, 'expected a list of chunks as an argument')
refused(lambda: d.append(3), TypeError, 'Document.append(): expected Document object as an argument')
refused(lambda: d.open(3), TypeError, 'Document.open(): expected path string')
refused(lambda: setattr(d, 'path', 3), TypeError, 'expected string value')
)");
}

TEST(Document, SavedUnderANewNameTheObjectGoesOnWithTheFileAndOpensItAgain) {
    ScratchDirectory dir;
    // The path is spliced between the single quotes of the script's string literals, so d.save(' +
    // path + ') reaches Python as one call. It therefore has to be free of quotes and backslashes.
    const std::string project = (dir / "saved.orx");
    // The rename through before is the real proof that the earlier object moved along: d.save()
    // without a path writes to d.path, and e, which shares nothing with d but that file, then
    // reads 'renamed'. Had before stayed on the document left behind, e would find 'first'.
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
c = d.addChunk()
c.label = 'first'
d.meta['note'] = 'kept'
before = d.chunks[0]
assert d.save(')" + project +
                      R"(') is True
assert d.path == ')" + project +
                      R"(', d.path
assert d.chunks[0].label == 'first' and d.meta['note'] == 'kept'
# The document read back is the one the chunk object taken before the save now works on.
assert d.chunks[0] == before, 'the earlier object follows the document read back'
before.label = 'renamed'
assert d.save() is True
e = Orbisculp.Document()
assert e.open(')" + project +
                      R"(') is True
assert [x.label for x in e.chunks] == ['renamed'] and e.path == d.path
# A partial save keeps the object where it is.
held = e.chunks[0]
assert e.save(')" + (dir / "part.orz") +
                      R"(', chunks=[held]) is True
assert e.chunks[0] == held and e.path == d.path
try:
    e.save(chunks=[1])
    raise AssertionError('accepted')
except TypeError as err:
    assert str(err) == 'expected a list of chunks as an argument'
)");
}

TEST(Document, FailedOpenAndSaveReportAndKeepTheDocument) {
    ScratchDirectory dir;
    // The run is kept in a variable because the text on the error stream is examined afterwards.
    // Both failures return False instead of raising, so the script gets past the failed open to
    // the failed save.
    const testing::ScriptRun run = runScriptText(R"(
d = Orbisculp.Document()
d.addChunk().label = 'mine'
r1 = d.open(')" + (dir / "missing.orx") + R"(')
assert r1 is False and [c.label for c in d.chunks] == ['mine']
r2 = Orbisculp.Document().save()
assert r2 is False
)");
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Error: Can't open project " + (dir / "missing.orx") +
                                   ": the file does not exist\n"));
    // This comes from the second failure: a new document has the path '' and save() was given
    // none, so there is nowhere to write.
    EXPECT_THAT(run.err, HasSubstr("Invalid parameter \"path\""));
}

// The host's document follows the object that opens a project into it, or saves it under a new
// name; a partial save hands nothing over.
class DocumentHost : public testing::TestHandler {
  public:
    std::shared_ptr<Workspace> document() override { return current; }
    void setDocument(const std::shared_ptr<Workspace>& document) override {
        // The assignment also gives up the host's share of the previous document, without which
        // that document could not expire after an open.
        current = document;
        // Counting the calls shows a handover even if the same pointer were installed again, which
        // a look at current would miss.
        ++installs;
    }
    std::shared_ptr<Workspace> current;
    int installs = 0;
};

// A project file holding one chunk labelled "from file".
bool saveProjectOfOneChunk(const std::string& path) {
    testing::registerProjectSupport();
    auto saved = std::make_shared<Workspace>();
    saved->addChunk()->setLabel("from file");
    // A null result means that the save failed. The local document is released on return, so
    // callers are left with the project as a file only.
    return saved->saveAll(path, ProgressCallback()) != nullptr;
}

TEST(Document, OpeningIntoTheHostsDocumentHandsTheHostTheNewOne) {
    ScratchDirectory dir;
    const std::string project = dir / "host.orx";
    ASSERT_TRUE(saveProjectOfOneChunk(project));
    auto host = std::make_shared<DocumentHost>();
    host->current = std::make_shared<Workspace>();
    // This shared pointer keeps the old document alive, so its address can't be reused for the new
    // one and the later inequality check is meaningful.
    const auto old = host->current;
    setPyHandler(host);
    testing::startedHost();
    PyObject* object = PyDocument::create(host->current);
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyDict_SetItemString(main, "hosted", object);
    // The dictionary took its own reference, so dropping the one from create leaves the name
    // hosted in __main__ as the owner. The module and its dictionary are borrowed and must not be
    // released.
    Py_DECREF(object);
    ORB_EXPECT_SCRIPT("assert hosted.open('" + project + "') is True");
    EXPECT_NE(host->current, old);
    // This has to stop the test on a wrong count, since the next line reads the chunk at index 0.
    ASSERT_EQ(host->current->chunkCount(), 1u);
    EXPECT_EQ(host->current->chunks().at(0)->label(), "from file");
    EXPECT_EQ(host->installs, 1);
    // A partial save keeps everything where it is; a full save hands the document over again.
    ORB_EXPECT_SCRIPT("assert hosted.save('" + (dir / "part.orz") +
                      "', chunks=hosted.chunks) is True");
    EXPECT_EQ(host->installs, 1);
    ORB_EXPECT_SCRIPT("assert hosted.save() is True");
    EXPECT_EQ(host->installs, 2);
    // Every run went through the host.
    EXPECT_EQ(host->jobsRun, 3);
    // Names in __main__ outlive a test, so the object is deleted here, while the host is still
    // installed.
    ORB_EXPECT_SCRIPT("del hosted");
    setPyHandler(nullptr);
}

// Whichever of two Document objects on one document opens a project, both go on with the project
// opened, and so does the host; the old document is closed for everything taken from it, which
// says so instead of editing a document nobody sees.
TEST(Document, OpeningClosesTheOldDocumentForEveryObjectOnIt) {
    ScratchDirectory dir;
    const std::string project = dir / "opened.orx";
    ASSERT_TRUE(saveProjectOfOneChunk(project));
    auto host = std::make_shared<DocumentHost>();
    setPyHandler(host);
    testing::startedHost();
    // Each pass starts from a fresh host document, and the name is also handed to the script,
    // where it picks the object that calls open. The second pass thus covers the object that was
    // obtained last.
    for (const char* opener : {"first", "second"}) {
        SCOPED_TRACE(opener);
        host->current = std::make_shared<Workspace>();
        // A weak pointer is needed here: a shared one would itself keep the old document alive and
        // the expiry check below could never pass.
        const std::weak_ptr<Workspace> old = host->current;
        // The chunk and the camera stay tied to the closed document and raise, and even the
        // camera's message names the chunk by its latest label, 'edited'. meta was taken from the
        // document itself, so it moves on with first and no longer shows 'note'. The closing del
        // clears the globals before the next pass and before the expiry check.
        ORB_EXPECT_SCRIPT(std::string("opener = '") + opener + "'\n" + R"(
first, second = Orbisculp.app.document, Orbisculp.app.document
c = first.addChunk()
c.label = 'edited'
camera, meta = c.addCamera(), first.meta
meta['note'] = 'old'
assert (first if opener == 'first' else second).open(')" +
                          project + R"(') is True
for use in (lambda: c.label, lambda: setattr(camera, 'label', 'x'), lambda: c.addMarker()):
    try:
        use()
        raise AssertionError('the old document is still edited')
    except RuntimeError as e:
        assert str(e) == "the document of chunk 'edited' was closed", str(e)
assert first == second == Orbisculp.app.document
assert [x.label for x in first.chunks] == ['from file'] == [x.label for x in second.chunks]
assert 'note' not in meta.keys()
del first, second, c, camera, meta
)");
        ASSERT_EQ(host->current->chunkCount(), 1u);
        EXPECT_EQ(host->current->chunks().at(0)->label(), "from file");
        // Expiry shows that the host, both Document objects and the objects taken from them have
        // all let go of the old document.
        EXPECT_TRUE(old.expired()) << "the old document is kept";
    }
    setPyHandler(nullptr);
}

}  // namespace document_test
}  // namespace orb
