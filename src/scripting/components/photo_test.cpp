/*
 * Runs short Python scripts against the Photo, Mask and Thumbnail types, with the checks written
 * as asserts inside the scripts. The first two tests use free-standing objects and a picture file.
 * The two camera tests build a chunk, a frame and a camera in C++, hand the camera to a script as
 * c, and then check in C++ what reached the document. Each test starts the Python session first,
 * because the values passed to a script are already Python objects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/photo_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace photo_test {

using testing::runScript;

// A 40 x 30 RGB picture written by the script itself, for the readers.
const char kPicture[] =
    "src = Image(40, 30, 'RGB')\n"
    "for x in range(40):\n"
    "    for y in range(30):\n"
    "        src[x, y] = (x * 6, y * 8, 100)\n"
    "assert src.save(path)\n";

// Follows one photo through a failed open, plain edits and a successful open, then reads its
// pixels. The order counts: the later steps build on the path and layer left by the earlier ones.
TEST(Photo, PathLayerAndOpen) {
    testing::pythonSession();
    // The directory object has to live until the script has ended, as the script writes its
    // picture there and reads it back.
    const ScratchDirectory dir;
    const std::string path = dir / "photo_open.png";
    // The picture holds (x * 6, y * 8, 100), so pixel [5, 2] is (30, 16, 100), and PNG gives it
    // back exactly. The largest values, 39 * 6 = 234 and 29 * 8 = 232, still fit 8 bits. The layer
    // is -5 before the second open, which shows that open(path) without a layer sets it to 0. A
    // path with backslashes reads back with forward slashes.
    EXPECT_EQ(
        runScript(std::string(kPicture) +
                      "p = Photo(1, 2)\n"
                      "assert p.path == '' and p.layer == 0 and repr(p) == \"<Photo ''>\"\n"
                      "assert p.open('/no/such.jpg') is False and p.path == ''\n"
                      "p.layer = -5\n"
                      "assert p.layer == -5\n"
                      "raises(TypeError, 'integer value expected', "
                      "lambda: setattr(p, 'layer', 'x'))\n"
                      "raises(TypeError, 'expected string value', lambda: setattr(p, 'path', 1))\n"
                      "p.path = 'C:\\\\photos\\\\a.jpg'\n"
                      "assert p.path == 'C:/photos/a.jpg'\n"
                      "assert p.open(path) is True, p.path\n"
                      "assert p.path == path and p.layer == 0, (p.path, p.layer)\n"
                      "assert p.meta is not None\n"
                      "i = p.image()\n"
                      "assert (i.width, i.height, i.cn) == (40, 30, 3), repr(i)\n"
                      "assert i[5, 2] == src[5, 2], (i[5, 2], src[5, 2])\n"
                      "t = p.thumbnail()\n"
                      "ti = t.image()\n"
                      "assert ti.width <= 192 and ti.height <= 192, (ti.width, ti.height)\n"
                      "t = p.thumbnail(width=20, height=20)\n"
                      "assert (t.image().width, t.image().height) == (20, 15), (t.image().width, "
                      "t.image().height)\n"
                      "assert p.alpha() is None or p.alpha().channels == 'I'\n"
                      "c = p.copy()\n"
                      "c.path = '/other'\n"
                      "assert p.path == path\n"
                      "class MyPhoto(Photo):\n"
                      "    pass\n"
                      "assert MyPhoto().path == ''\n",
                  {{"path", PyUnicode_FromString(path.c_str())}}),
        "");
}

// Goes through a mask without pixels, a refused depth, a failed load and a good one, and then does
// the same more briefly for a thumbnail.
TEST(Mask, ImagesLoadInvertAndCopy) {
    testing::pythonSession();
    const ScratchDirectory dir;
    const std::string path = dir / "mask_source.png";
    // The PNG has no layer 3, so that load returns False and the mask keeps the image 2 pixels
    // wide set just before. The next load gives 40 pixels in one gray channel. Comparing m with g
    // after invert() shows that the inversion left the original alone.
    EXPECT_EQ(
        runScript(std::string(kPicture) +
                      "m = Mask()\n"
                      "assert m.image() is None\n"
                      "raises(TypeError, 'setImage(): 8bpc color depth required', "
                      "lambda: m.setImage(Image(2, 2, 'I', 'U16')))\n"
                      "assert m.setImage(Image(2, 2, 'RGB')) is True\n"
                      "assert m.load(path, layer=3) is False and m.image().width == 2\n"
                      "assert m.load(path) is True\n"
                      "g = m.image()\n"
                      "assert (g.width, g.cn) == (40, 1)\n"
                      "n = m.invert()\n"
                      "assert n.image()[3, 3][0] == 255 - g[3, 3][0]\n"
                      "assert m.image()[3, 3] == g[3, 3]\n"
                      "assert m.copy().image().tostring() == g.tostring()\n"
                      "t = Thumbnail()\n"
                      "assert t.image() is None\n"
                      "raises(TypeError, 'argument 1 must be Orbisculp.Image, not str', "
                      "lambda: t.setImage('x'))\n"
                      "raises(TypeError, 'setImage(): null image', lambda: t.setImage(Image()))\n"
                      "assert t.load(path) is True and t.image().width == 40\n",
                  {{"path", PyUnicode_FromString(path.c_str())}}),
        "");
}

TEST(Camera, PhotoMaskAndThumbnailAttributesReachTheFrame) {
    testing::pythonSession();
    // The masks and thumbnails used below are document components, so these are registered before
    // the chunk is made.
    registerDocumentComponents();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    // The chunk's new camera serves only for its key; the test works with the camera that the
    // frame has under that key.
    auto camera = frame->cameraByKey(chunk->addCamera()->key);
    // Building the document may already have set the flag. It is cleared here so that the check at
    // the end speaks for the script alone.
    frame->setModifiedFlag(false, 0);
    const ScratchDirectory dir;
    const std::string path = dir / "camera_photo.png";
    // Each use of c.photo, c.mask or c.thumbnail asks the camera anew, so the asserts see what was
    // stored and not a value the script kept.
    EXPECT_EQ(
        runScript(
            std::string(kPicture) + "c.photo = Photo()\n"
                                    "c.photo.path = '/a/b.jpg'\n"
                                    "assert c.photo.path == '/a/b.jpg'\n"
                                    "assert c.open(path) is True and c.photo.path == path\n"
                                    "m = Mask()\n"
                                    "m.setImage(Image(4, 4, 'I'))\n"
                                    "c.mask = m\n"
                                    "assert c.mask.image().width == 4\n"
                                    "t = Thumbnail()\n"
                                    "t.setImage(Image(8, 6, 'RGB'))\n"
                                    "c.thumbnail = t\n"
                                    "assert c.thumbnail.image().width == 8\n",
            {{"c", PyCamera::create(camera, 0)}, {"path", PyUnicode_FromString(path.c_str())}}),
        "");
    // The open in the script came after the path '/a/b.jpg' was set, so the file's path must have
    // replaced it.
    EXPECT_EQ(camera->photo(0)->path(), path);
    ASSERT_NE(camera->mask(0), nullptr);
    // An ASSERT, because the next line goes through this pointer and would crash on null where a
    // plain EXPECT goes on.
    ASSERT_NE(frame->thumbnails(), nullptr);
    EXPECT_NE(frame->thumbnails()->thumbnail(camera->key, 0), nullptr);
    EXPECT_TRUE(frame->modifiedFlag());
}

// The photo, mask and thumbnail are put in place from C++, so the script only edits what it gets
// from the camera. It never assigns c.photo, c.mask or c.thumbnail, and the changes can reach the
// frame only through the objects themselves.
TEST(Camera, EditsThroughItsPhotoMaskAndThumbnailMarkWhatHoldsThem) {
    testing::pythonSession();
    registerDocumentComponents();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto camera = frame->cameraByKey(chunk->addCamera()->key);
    camera->setPhoto(std::make_shared<Photo>(), 0);
    auto mask = std::make_shared<Mask>();
    // The starting images are 4 pixels wide, so the widths 6 and 5 set later cannot be mistaken
    // for them.
    mask->setImage(typed_image<unsigned char>(4, 4, 1));
    camera->setMask(mask, 0);
    auto thumbnail = std::make_shared<Thumbnail>();
    thumbnail->setImage(Image(typed_image<unsigned char>(4, 4, 3)));
    frame->thumbnails()->setThumbnail(camera->key, 0, thumbnail);
    // Saved, so that only the edits below make the components modified again.
    const ScratchDirectory dir;
    ASSERT_TRUE(frame->masks()->writeArchive(dir / "edit_masks.zip", ProgressCallback()));
    ASSERT_TRUE(frame->thumbnails()->writeArchive(dir / "edit_thumbnails.zip", ProgressCallback()));
    // Confirms the starting point: if writing left a component modified, the checks after the
    // edits would pass without proving anything.
    ASSERT_FALSE(frame->masks()->isModified());
    ASSERT_FALSE(frame->thumbnails()->isModified());
    // Cleared last, after the set-up and the writing, so that only the script's path change can
    // set it.
    frame->setModifiedFlag(false, 0);
    // The photo is edited in a script of its own and checked before the mask and thumbnail change,
    // since their edits could mark the frame too.
    EXPECT_EQ(runScript("c.photo.path = '/new/place.jpg'\n", {{"c", PyCamera::create(camera, 0)}}),
              "");
    EXPECT_TRUE(frame->modifiedFlag());
    EXPECT_EQ(camera->photo(0)->path(), "/new/place.jpg");
    // The objects are kept in m and t and then given new pixels, which is the case where the
    // wrapper itself must remember its camera and plane.
    EXPECT_EQ(runScript("m = c.mask\n"
                        "m.setImage(Image(6, 6, 'I'))\n"
                        "t = c.thumbnail\n"
                        "t.setImage(Image(5, 5, 'RGB'))\n",
                        {{"c", PyCamera::create(camera, 0)}}),
              "");
    EXPECT_TRUE(frame->masks()->isModified());
    EXPECT_TRUE(frame->thumbnails()->isModified());
    // Being marked modified is not enough; the camera must also hand out the new pixels, 6 wide
    // and no longer 4.
    EXPECT_EQ(camera->mask(0)->image().width, 6u);
    // The same proof for the thumbnail, read through the frame by camera key and plane: 5 wide,
    // where it was 4.
    EXPECT_EQ(frame->thumbnails()
                  ->thumbnail(camera->key, 0)
                  ->image(ChannelLayout(ChannelLayout::kRGB), nullptr, nullptr, 1.0)
                  .width,
              5u);
}

}  // namespace photo_test
}  // namespace orb
