/*
 * Runs short Python scripts against MetaData objects and checks from C++ what they left in maps,
 * flags and signals. run() builds the namespace, executes the script and returns the Python error
 * as text, so a failed assertion inside a script fails the C++ test and shows its message. The
 * tests cover script-made maps, chunk and document owners, maps without an owner, a null map and
 * text that is not valid UTF-8.
 */
#include "scripting/types/meta_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/photos/meta_data.h"
#include "project/loading/workspace.h"
#include "scripting/module/testing/python_session.h"

namespace orb {
namespace meta_data_test {

using testing::pythonNamespace;
using testing::takePythonError;

// Put in front of each script by run(). The type is compared with `is`, so a subclass of the
// expected exception fails too, and the message must match in full.
const char kRaises[] =
    "def raises(kind, message, f):\n"
    "    try:\n"
    "        f()\n"
    "    except BaseException as e:\n"
    "        assert type(e) is kind and str(e) == message, (type(e), str(e))\n"
    "        return\n"
    "    raise AssertionError('no ' + message)\n";

// Runs `code` with MetaData and the given objects (stolen references) bound.
std::string run(const std::string& code,
                std::vector<std::pair<const char*, PyObject*>> names = {}) {
    PyObject* globals = pythonNamespace();
    PyDict_SetItemString(globals, "MetaData", reinterpret_cast<PyObject*>(PyMetaData::type()));
    for (auto& [name, object] : names) {
        // The dict takes its own reference, so the caller's is dropped here; this is what makes
        // the arguments stolen.
        PyDict_SetItemString(globals, name, object);
        Py_DECREF(object);
    }
    PyObject* result = PyRun_String((kRaises + code).c_str(), Py_file_input, globals, globals);
    // The result is null when the script raised; the exception stays pending until
    // takePythonError() turns it into text.
    Py_XDECREF(result);
    Py_DECREF(globals);
    return takePythonError();
}

TEST(MetaData, ScriptMadeMapsReadWriteAndListInKeyOrder) {
    // The constructor arguments are there to be ignored. Keys are written as b, then a, and must
    // list as a, b. Deleting q twice shows that erasing a missing key raises nothing, and the
    // check on k that a rejected value stores nothing.
    EXPECT_EQ(run("m = MetaData(1, x=2)\n"
                  "assert repr(m) == '{}' and len(m) == 0 and m['a'] is None\n"
                  "m['b'] = 'y'\n"
                  "m['a'] = 'x'\n"
                  "assert repr(m) == \"{'a': 'x', 'b': 'y'}\" and len(m) == 2\n"
                  "assert m.keys() == ['a', 'b'] and m.values() == ['x', 'y']\n"
                  "assert m.items() == [('a', 'x'), ('b', 'y')] and 'a' in m and 'c' not in m\n"
                  "m['q'] = \"it's\"\n"
                  "assert repr(m).endswith(\"'q': 'it's'}\")\n"
                  "del m['q']\n"
                  "del m['q']\n"
                  "m['\\u00e9'] = '\\u00e8'\n"
                  "assert m['\\u00e9'] == '\\u00e8'\n"
                  "raises(TypeError, 'expected string subscript', lambda: m[1])\n"
                  "raises(TypeError, 'expected string subscript', lambda: 1 in m)\n"
                  "raises(TypeError, 'expected string subscript', lambda: m.__setitem__(1, 'v'))\n"
                  "raises(TypeError, 'expected string subscript', lambda: m.__delitem__(1))\n"
                  "raises(TypeError, 'expected string value', lambda: m.__setitem__('k', 1))\n"
                  "assert 'k' not in m\n"
                  "raises(TypeError, \"'Orbisculp.MetaData' object is not iterable\", lambda: "
                  "iter(m))\n"),
              "");
}

TEST(MetaData, ChunkWritesReplaceTheMapMarkTheChunkAndNotifyOnce) {
    auto chunk = Chunk::create();
    chunk->setModifiedFlag(false);
    // Held across the write, to be compared afterwards with the chunk's new map.
    const std::shared_ptr<MetaData> before = chunk->meta();
    int owner = 0;
    std::vector<std::uint32_t> codes;
    // The signal names the chunk it speaks of, so announcements of others are filtered out. The
    // address of `owner` identifies the connection for disconnect() below.
    chunkModifiedSignal.connect(&owner, [&](Chunk* c, std::uint32_t code) {
        if (c == chunk.get()) {
            codes.push_back(code);
        }
    });
    // Two Python objects on one chunk: the second was made before the write and must still see it,
    // which works because it asks the chunk on each read.
    EXPECT_EQ(
        run("first['model/face_count'] = '200'\n"
            "assert second['model/face_count'] == '200' and len(second) == 1\n",
            {{"first", PyMetaData::fromChunk(chunk)}, {"second", PyMetaData::fromChunk(chunk)}}),
        "");
    chunkModifiedSignal.disconnect(&owner);
    EXPECT_EQ(codes, std::vector<std::uint32_t>{kChunkMeta});
    EXPECT_TRUE(chunk->modifiedFlag());
    EXPECT_EQ(chunk->meta()->value("model/face_count"), "200");
    // A reader holding the old map sees it unchanged.
    if (before != nullptr) {
        EXPECT_FALSE(before->contains("model/face_count"));
    }
}

TEST(MetaData, DocumentWritesChangeItsMapMarkItAndNotify) {
    auto document = std::make_shared<Workspace>();
    document->setModified(false);
    int owner = 0;
    std::vector<int> codes;
    workspaceModified.connect(&owner, [&](Workspace* w, int code) {
        if (w == document.get()) {
            codes.push_back(code);
        }
    });
    // Set, erase and set again are three writes, and the deletion announces like the others, hence
    // three codes below.
    EXPECT_EQ(run("m['note'] = 'x'\ndel m['note']\nm['kept'] = 'y'\n",
                  {{"m", PyMetaData::fromDocument(document)}}),
              "");
    workspaceModified.disconnect(&owner);
    EXPECT_EQ(codes, (std::vector<int>{kWorkspaceMeta, kWorkspaceMeta, kWorkspaceMeta}));
    EXPECT_TRUE(document->isModified());
    EXPECT_EQ(document->meta()->value("kept"), "y");

    // Another owner: its map changes in place; a missing map reads empty and ignores writes.
    auto map = std::make_shared<MetaData>();
    EXPECT_EQ(run("m['a'] = 'b'\nassert n['a'] is None and len(n) == 0 and n.items() == []\n"
                  "n['a'] = 'c'\nassert repr(n) == '{}'\n",
                  {{"m", PyMetaData::create(map)}, {"n", PyMetaData::create(nullptr)}}),
              "");
    EXPECT_EQ(map->value("a"), "b");
}

TEST(MetaData, InvalidUtf8InTheMapRaisesOnRead) {
    auto map = std::make_shared<MetaData>();
    // The byte 0xff occurs in no valid UTF-8 text. It gets into the map from C++ as a raw byte,
    // and decoding is first tried when Python asks for the text.
    map->setValue("bad", "\xff");
    EXPECT_EQ(run("try:\n    m['bad']\nexcept UnicodeDecodeError:\n    pass\n"
                  "else:\n    raise AssertionError('decoded')\n",
                  {{"m", PyMetaData::create(map)}}),
              "");
    // The same failure through list(), which has to drop its result and pass the exception on.
    EXPECT_EQ(run("try:\n    m.values()\nexcept UnicodeDecodeError:\n    pass\n"
                  "else:\n    raise AssertionError('decoded')\n",
                  {{"m", PyMetaData::create(map)}}),
              "");
}

}  // namespace meta_data_test
}  // namespace orb
