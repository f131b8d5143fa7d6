#pragma once

// DenseCloudSelection: a set of points of one dense cloud, held as cells of the cloud's octree
// rather than one flag per point, so it costs nothing per point and is valid at every level of
// detail.
//
// Tree form (`tree`, preorder): one byte per node. 0: the whole cube is selected. Non-zero: the
// cube is partly selected; its set bits name the present children, whose subtrees follow in
// increasing child index; an absent child is not selected. An empty tree selects nothing, the
// single byte 0 everything. Children are numbered as in the cloud (dense_tree.h). Below a cloud
// node the cells go on at most 8 levels, following the bits of the points' quantised positions.
//
// A selection attached to a cloud is never changed in place: a changed selection is a new object
// (combine a copy, then DenseCloud::setSelection), so readers on other threads keep theirs.
//
// Threads: a value; one thread at a time per object. Owns: its bytes.
// Fails: building reads nodes through the reader, whose runtime_error passes unchanged.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dense/storage/dense_tree.h"
#include "dense/storage/render_view.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

class DenseCache;
class DenseReader;

class DenseCloudSelection {
  public:
    enum Coverage { Outside = 0, Inside = 1, Partial = 2 };

    // A forward cursor over one tree (which must outlive it).
    struct Iterator {
        explicit Iterator(const DenseCloudSelection& selection);
        Iterator(const std::uint8_t* bytes, std::size_t count);

        // Into the first child of a partial node, else to the next node of the preorder.
        void next();
        // Past the current node's subtree to the next sibling here or above.
        void skip();
        // Moves forward to the node of `path` (child slots from the root; empty for the root).
        // True when it stands on that node or on a wholly selected ancestor of it. Paths must
        // come in preorder. Reads the byte at `pos` afterwards: 0 whole, else partial.
        bool seek(const std::vector<int>& path);
        std::size_t depth() const { return stack.size(); }

        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t pos = 0;
        bool valid = false;
        // Per level from the root's children down: (siblings not yet visited, current child).
        std::vector<std::pair<std::uint8_t, int>> stack;

      private:
        void nextSibling();
    };

    // A window shape that tells how a world box meets it. Shapes are in window pixels as
    // RenderView::project gives them.
    class Selector {
      public:
        Selector(const RenderView& view, DenseReader& reader) : view(view), reader(&reader) {}
        virtual ~Selector() = default;
        // How the box [lower, upper] meets the shape.
        virtual Coverage classify(const double lower[3], const double upper[3]) const = 0;
        // The area of the box's projected bounding rectangle; 1e10 when a corner lies outside
        // the depth range.
        double projectedArea(const double lower[3], const double upper[3]) const;

        RenderView view;
        DenseReader* reader;
        // A view cache over the same reader, whose loaded nodes are used where it has them.
        const DenseCache* cache = nullptr;

      protected:
        // The steps shared by every shape: Partial for a box holding the perspective camera or
        // reaching behind it, Outside for a box off the frustum; otherwise the box's window hull
        // (clockwise with y up) in `hull` and -1.
        int prepare(const double lower[3], const double upper[3],
                    std::vector<vector2<double>>& hull) const;
    };

    class CircularSelector : public Selector {
      public:
        CircularSelector(const RenderView& view, DenseReader& reader, vector2<double> centre,
                         double radius)
            : Selector(view, reader), centre(centre), radius(radius) {}
        Coverage classify(const double lower[3], const double upper[3]) const override;
        vector2<double> centre;
        double radius;
    };

    class RectangularSelector : public Selector {
      public:
        // Any two opposite corners.
        RectangularSelector(const RenderView& view, DenseReader& reader, vector2<double> a,
                            vector2<double> b);
        Coverage classify(const double lower[3], const double upper[3]) const override;
        vector2<double> min;
        vector2<double> max;
    };

    class MaskSelector : public Selector {
      public:
        // Builds the pyramid of the mask (non-zero pixels inside; pixel (u, v) covers the
        // window square [u, u+1] x [v, v+1]).
        MaskSelector(const RenderView& view, DenseReader& reader,
                     const typed_image<unsigned char>& mask);
        Coverage classify(const double lower[3], const double upper[3]) const override;
        // Finest first; 1 all outside, 2 all inside, 3 mixed.
        std::vector<std::vector<std::uint8_t>> levels;
        std::vector<std::pair<std::size_t, std::size_t>> sizes;
    };

    DenseCloudSelection() = default;

    // Root cube and depth limit of the reader's cloud; the tree emptied.
    void reset(const DenseReader& reader);
    // Every tile's tree emptied.
    void clear() {
        tree.clear();
        laterTiles.clear();
    }
    // Whether no tile's tree selects anything.
    bool empty() const;

    // Rebuilds the selection from a shape. Returns whether anything was selected.
    bool select(const Selector& selector);
    bool selectCircle(DenseReader& reader, const RenderView& view, vector2<double> centre,
                      double radius);
    bool selectRectangle(DenseReader& reader, const RenderView& view, vector2<double> a,
                         vector2<double> b);
    bool selectMask(DenseReader& reader, const RenderView& view,
                    const typed_image<unsigned char>& mask);
    // The same through a view cache: children are entered only when all are loaded there, and
    // points come from the cache where it holds them.
    bool selectCircle(DenseCache& cache, const RenderView& view, vector2<double> centre,
                      double radius);
    bool selectRectangle(DenseCache& cache, const RenderView& view, vector2<double> a,
                         vector2<double> b);
    bool selectMask(DenseCache& cache, const RenderView& view,
                    const typed_image<unsigned char>& mask);

    // Union, difference and complement, in place, tile by tile (`tree` with `tree`, each entry
    // of `laterTiles` with the same tile's). Both selections belong to one cloud. The complement
    // covers `tiles` tiles (the cloud's tile count; at least those `laterTiles` names): a later
    // tile without a tree becomes wholly selected.
    void add(const DenseCloudSelection& other);
    void subtract(const DenseCloudSelection& other);
    void invert(std::size_t tiles = 1);

    // One flag per point of the node `it` stands on (1 selected); moves `it` past the node's
    // subtree. Removed points get a flag too.
    void selectPoints(const DenseTree::NodeData& node, Iterator& it,
                      std::vector<std::uint8_t>& flags) const;
    void selectPoints(DenseReader& reader, std::int32_t node, Iterator& it,
                      std::vector<std::uint8_t>& flags) const;

    // Just past the subtree at pos (never past the end of a damaged tree).
    std::size_t subtreeEnd(std::size_t pos) const;
    // Child i of the node at pos, or -1 (pos out of range, or the child absent).
    long childPosition(long pos, int i) const;
    // 0 for pos -1, 2 for a partial node, 1 for a whole one.
    int nodeState(long pos) const;

    double origin[3] = {0, 0, 0};
    double size[3] = {0, 0, 0};
    int maxDepth = 0;
    std::vector<std::uint8_t> tree;
    // The trees of the cloud's later tiles in the same form, tile 1 first (the first tile's is
    // `tree`); a missing or empty one selects nothing of its tile. Filled by the selections
    // computed from the points of every tile (dense_point_selection.h) and by the view's shape
    // tools (dense_cache.h); the shapes above fill only `tree`, from the one reader they get.
    // The point edits (dense_cloud_cmd.h) read every tile's tree.
    std::vector<std::vector<std::uint8_t>> laterTiles;
};

}  // namespace orb
