// Times the GEGL operations as an on-canvas preview asks for them, beside
// GEGL's own operations on the same picture in the same run:
//
//   velune_gegl_preview_timer PICTURE.png RANGE [VIEW_WxH] [TILE]
//
// For each operation: the visible rectangle (VIEW_WxH, default 1920x1080, at
// the picture's centre, zoom 100 %) asked for tile by tile (TILE pixels
// square, default 256), first with the operation's size at 10 and then,
// the size changed to RANGE, again; then the whole picture in one request.
// Wall times in seconds, the picture's decoding not counted.
#include <gegl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Every tile of rect through the node, as a view asks for them.
double BlitTiles(GeglNode* node, const GeglRectangle& rect, int tile) {
  std::vector<unsigned char> pixels(static_cast<size_t>(tile) * static_cast<size_t>(tile) * 4);
  const auto start = std::chrono::steady_clock::now();
  for (int y = rect.y; y < rect.y + rect.height; y += tile)
    for (int x = rect.x; x < rect.x + rect.width; x += tile) {
      const GeglRectangle part{x, y, std::min(tile, rect.x + rect.width - x), std::min(tile, rect.y + rect.height - y)};
      gegl_node_blit(node, 1.0, &part, babl_format("R'G'B'A u8"), pixels.data(), GEGL_AUTO_ROWSTRIDE,
                     GEGL_BLIT_DEFAULT);
    }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  gegl_init(&argc, &argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: velune_gegl_preview_timer PICTURE.png RANGE [VIEW_WxH] [TILE]\n");
    return 2;
  }
  gegl_load_module_directory(VELUNE_GEGL_MODULE_DIR);
  const int range = std::atoi(argv[2]);
  int viewWidth = 1920, viewHeight = 1080;
  if (argc > 3 && std::sscanf(argv[3], "%dx%d", &viewWidth, &viewHeight) != 2) return 2;
  const int tile = argc > 4 ? std::atoi(argv[4]) : 256;

  GeglNode* graph = gegl_node_new();
  GeglNode* load = gegl_node_new_child(graph, "operation", "gegl:load", "path", argv[1], nullptr);
  GeglBuffer* buffer = nullptr;
  GeglNode* sink = gegl_node_new_child(graph, "operation", "gegl:buffer-sink", "buffer", &buffer, nullptr);
  gegl_node_link(load, sink);
  gegl_node_process(sink);
  const GeglRectangle* extent = gegl_buffer_get_extent(buffer);
  const GeglRectangle view{extent->x + (extent->width - viewWidth) / 2, extent->y + (extent->height - viewHeight) / 2,
                           viewWidth, viewHeight};

  struct Operation {
    const char* name;
    const char* size;  // the property that sets its reach
    bool integer;
  };
  const Operation operations[] = {{"velune:flare", "range", true},
                                  {"velune:twincle", "range", true},
                                  {"gegl:gaussian-blur", "std-dev-x", false},
                                  {"gegl:bloom", "radius", false}};
  std::printf("%dx%d picture, view %dx%d in tiles of %d, size 10 then %d (%s)\n", extent->width, extent->height,
              viewWidth, viewHeight, tile, range, g_get_host_name());
  std::printf("%-20s %12s %12s %12s\n", "operation", "view @10", "view @range", "whole @range");
  for (const Operation& o : operations) {
    if (!gegl_has_operation(o.name)) continue;
    GeglNode* g = gegl_node_new();
    GeglNode* source = gegl_node_new_child(g, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
    GeglNode* op = gegl_node_new_child(g, "operation", o.name, nullptr);
    gegl_node_link(source, op);
    const auto setSize = [&](int size) {
      if (o.integer)
        gegl_node_set(op, o.size, size, nullptr);
      else if (std::string(o.name) == "gegl:gaussian-blur")
        gegl_node_set(op, "std-dev-x", static_cast<double>(size), "std-dev-y", static_cast<double>(size), nullptr);
      else
        gegl_node_set(op, o.size, static_cast<double>(size), nullptr);
    };
    setSize(10);
    const double small = BlitTiles(op, view, tile);
    setSize(range);
    const double large = BlitTiles(op, view, tile);
    setSize(range + 1);  // a fresh setting, so that nothing comes from the cache
    const double whole = BlitTiles(op, *extent, std::max(extent->width, extent->height));
    std::printf("%-20s %11.3fs %11.3fs %11.3fs\n", o.name, small, large, whole);
    g_object_unref(g);
  }
  g_object_unref(buffer);
  g_object_unref(graph);
  gegl_exit();
  return 0;
}
