// The GIMP 2.10 plug-in: Filters > Light and Shadow > Velune Flare... and
// Velune Twincle..., and the procedures plug-in-velune-flare and
// plug-in-velune-twincle (run mode, image, drawable, then every control of
// the filter's parameter table in its order). Everything about a control, its
// PDB argument, its widget, its default and its range, comes from the table.
//
// Run modes as GIMP's own filters follow them: interactive shows the dialog
// with the last values (the defaults on first use), non-interactive takes the
// given values and refuses one outside its range, with-last-values takes the
// last ones or the defaults. Every run that changes the drawable keeps its
// values for the next.
//
// The whole drawable is the filter's picture, as velune-fx renders a file:
// the part of it that the selection's bounds depend on is read as
// R'G'B'A u8, rendered by the core's one call, and the bounds written to the
// shadow buffer, which GIMP merges through the selection with one undo step
// named after the menu entry. Nothing here lets an exception reach GIMP.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "filters/params/filter_params.h"
#include "filters/params/host_kit.h"
#include "framework/image_view.h"
#include "framework/render_options.h"

namespace velune::gimp_plugin {
namespace {

constexpr int kFixedArgs = 3;  // run mode, image, drawable

// "plug-in-velune-flare".
std::string ProcedureName(FilterKind kind) { return std::string("plug-in-velune-") + FilterName(kind); }

bool KindOfProcedure(const gchar* name, FilterKind* kind) {
  for (const FilterDescriptor* descriptor : kFilters) {
    if (ProcedureName(descriptor->kind) == name) {
      *kind = descriptor->kind;
      return true;
    }
  }
  return false;
}

// The argument's description: the table's line, then in brackets what it
// takes (its range and unit, or its choices) and its default, last, as
// "default 10" or "default #FFFFFF".
std::string ArgumentText(const ParamDef& def) {
  std::string text = def.description;
  text += " (";
  if (def.type == ParamType::kEnum) {
    for (size_t i = 0; i < def.choiceCount; ++i) {
      text += std::to_string(def.choices[i].value) + ": " + def.choices[i].label + ", ";
    }
  } else if (def.type == ParamType::kBool) {
    text += "0 or 1, ";
  } else if (def.type != ParamType::kColor) {
    text += RangeText(def);
    if (def.unit[0] != '\0') text += std::string(" ") + def.unit;
    text += ", ";
  }
  if (def.type == ParamType::kColor) {
    text += "default #" + ColorHex(def.defaultValue) + ")";
  } else {
    char number[32];
    std::snprintf(number, sizeof number, "%.17g", def.defaultValue);
    text += std::string("default ") + number + ")";
  }
  return text;
}

GimpPDBArgType ArgType(const ParamDef& def) {
  switch (def.type) {
    case ParamType::kDouble: return GIMP_PDB_FLOAT;
    case ParamType::kColor: return GIMP_PDB_COLOR;
    default: return GIMP_PDB_INT32;
  }
}

void Query() {
  for (const FilterDescriptor* descriptor : kFilters) {
    const FilterKind kind = descriptor->kind;
    const ParamTable table = descriptor->params;
    const FilterText& text = descriptor->text;
    // The names and texts live as long as GIMP reads them: until the end
    // of this call.
    std::vector<std::string> names, blurbs;
    names.reserve(table.count);
    blurbs.reserve(table.count);
    std::vector<GimpParamDef> args = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    for (const ParamDef& def : table) {
      names.emplace_back(def.name);
      blurbs.push_back(ArgumentText(def));
      args.push_back({ArgType(def), const_cast<gchar*>(names.back().c_str()),
                      const_cast<gchar*>(blurbs.back().c_str())});
    }
    const std::string name = ProcedureName(kind);
    const std::string label = std::string("Velune _") + text.title + "\u2026";
    gimp_install_procedure(name.c_str(), text.description, text.description, "the Velune developers",
                           "the Velune developers", "2026", label.c_str(), "RGB*, GRAY*", GIMP_PLUGIN,
                           static_cast<gint>(args.size()), 0, args.data(), nullptr);
    gimp_plugin_menu_register(name.c_str(), "<Image>/Filters/Light and Shadow");
  }
}

// The last run's values, one per control in table order (the host kit's
// ParamValues, what gimp_set_data keeps between runs); the defaults when
// there were none (or the table has changed since they were kept).
FilterParams LastValues(FilterKind kind) {
  ParamValues values(kind);
  const std::string key = ProcedureName(kind);
  if (static_cast<size_t>(gimp_get_data_size(key.c_str())) == values.Count() * sizeof(double)) {
    std::vector<double> kept(values.Count());
    gimp_get_data(key.c_str(), kept.data());
    for (size_t i = 0; i < kept.size(); ++i) values[i] = kept[i];
  }
  return values.Params();
}

void KeepValues(const FilterParams& params) {
  const ParamValues values = ParamValues::Of(params);
  gimp_set_data(ProcedureName(params.kind).c_str(), values.Data(),
                static_cast<guint32>(values.Count() * sizeof(double)));
}

double PackedOf(const GimpRGB& rgb) {
  guchar r = 0, g = 0, b = 0;
  gimp_rgb_get_uchar(&rgb, &r, &g, &b);
  return static_cast<double>((static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b);
}

GimpRGB RgbOf(double packed) {
  const uint32_t v = static_cast<uint32_t>(packed);
  GimpRGB rgb;
  gimp_rgb_set_uchar(&rgb, static_cast<guchar>(v >> 16), static_cast<guchar>(v >> 8), static_cast<guchar>(v));
  return rgb;
}

// The given arguments; false, with the reason, when one lies outside its
// control's range.
bool ParamsFromArgs(FilterKind kind, const GimpParam* args, FilterParams* params, std::string* error) {
  *params = PhotoDefaults(kind);
  const ParamTable table = ParamsOf(kind);
  for (size_t i = 0; i < table.count; ++i) {
    const ParamDef& def = table[i];
    const GimpParam& arg = args[static_cast<size_t>(kFixedArgs) + i];
    double value = 0;
    switch (def.type) {
      case ParamType::kDouble: value = arg.data.d_float; break;
      case ParamType::kColor: value = PackedOf(arg.data.d_color); break;
      default: value = arg.data.d_int32; break;
    }
    if (!CheckParam(def, value)) {
      *error = std::string(def.name) + ": " + ArgumentText(def);
      return false;
    }
    SetParam(*params, def, value);
  }
  return true;
}

// Progress to GIMP's bar, on the calling thread, a few hundred updates at most.
class GimpProgress : public ProgressSink {
 public:
  void Begin(int32_t height) override { total_ = std::max<int32_t>(1, 2 * height); }
  void Row(int32_t position) override {
    const int32_t step = std::max<int32_t>(1, total_ / 200);
    if (position % step == 0) gimp_progress_update(static_cast<gdouble>(position) / total_);
  }
  void End() override { gimp_progress_update(1.0); }

 private:
  int32_t total_ = 1;
};

GeglRectangle ToRectangle(const Area& a) { return GeglRectangle{a.x, a.y, a.width, a.height}; }

// Renders region from the part of the drawable it depends on (the host
// kit's RenderRegion) and hands its pixels (R'G'B'A u8, rows of region's
// width) back; empty when the memory cannot be had or the render failed.
std::vector<uint8_t> RenderArea(GeglBuffer* input, const Area& picture, const Area& region,
                                const FilterParams& params, ProgressSink* progress) {
  std::vector<uint8_t> out;
  try {
    const Babl* format = babl_format("R'G'B'A u8");
    const auto read = [&](const Area& area, uint8_t* pixels) {
      const GeglRectangle rect = ToRectangle(area);
      gegl_buffer_get(input, &rect, 1.0, format, pixels, area.width * 4, GEGL_ABYSS_NONE);
    };
    const auto write = [&](const Area& inside, const uint8_t* pixels, size_t rowBytes) {
      const size_t width = static_cast<size_t>(inside.width) * 4;
      out.resize(width * static_cast<size_t>(inside.height));
      for (int32_t y = 0; y < inside.height; ++y)
        std::memcpy(out.data() + static_cast<size_t>(y) * width, pixels + static_cast<size_t>(y) * rowBytes, width);
    };
    if (!RenderRegion(params, picture, region, RenderOptions{}, progress, read, write)) out.clear();
  } catch (...) {
    out.clear();
  }
  return out;
}

Area DrawableArea(gint32 drawable) {
  return Area{0, 0, gimp_drawable_width(drawable), gimp_drawable_height(drawable)};
}

// Filters the selected part of the drawable; false when it could not.
bool FilterDrawable(gint32 image, gint32 drawable, const FilterParams& params) {
  gint x = 0, y = 0, w = 0, h = 0;
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return true;  // nothing selected here
  gimp_image_undo_group_start(image);
  // The light alone needs transparency to lie on.
  if (params.effectOnly && gimp_item_is_layer(drawable) && !gimp_drawable_has_alpha(drawable)) {
    gimp_layer_add_alpha(drawable);
  }
  GeglBuffer* input = gimp_drawable_get_buffer(drawable);
  GimpProgress progress;
  gimp_progress_init(TextOf(params.kind).title);
  const Area region{x, y, w, h};
  const std::vector<uint8_t> pixels = RenderArea(input, DrawableArea(drawable), region, params, &progress);
  bool done = false;
  if (!pixels.empty()) {
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    const GeglRectangle rect = ToRectangle(region);
    gegl_buffer_set(shadow, &rect, 0, babl_format("R'G'B'A u8"), pixels.data(), w * 4);
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, x, y, w, h);
    done = true;
  }
  g_object_unref(input);
  gimp_image_undo_group_end(image);
  return done;
}

// The dialog: the preview, then one widget per control of the table.
struct Dialog {
  FilterParams params;
  gint32 drawable = -1;
  GtkWidget* preview = nullptr;
  GeglBuffer* input = nullptr;
};

struct ControlRef {
  Dialog* dialog;
  const ParamDef* def;
};

void Changed(ControlRef* ref, double value) {
  SetParam(ref->dialog->params, *ref->def, value);
  gimp_preview_invalidate(GIMP_PREVIEW(ref->dialog->preview));
}

void OnAdjustment(GtkAdjustment* adjustment, gpointer data) {
  Changed(static_cast<ControlRef*>(data), gtk_adjustment_get_value(adjustment));
}
void OnToggle(GtkToggleButton* button, gpointer data) {
  Changed(static_cast<ControlRef*>(data), gtk_toggle_button_get_active(button) ? 1 : 0);
}
void OnChoice(GtkComboBox* box, gpointer data) {
  ControlRef* ref = static_cast<ControlRef*>(data);
  const gint index = gtk_combo_box_get_active(box);
  if (index >= 0 && static_cast<size_t>(index) < ref->def->choiceCount) {
    Changed(ref, ref->def->choices[index].value);
  }
}
void OnColor(GimpColorButton* button, gpointer data) {
  GimpRGB rgb;
  gimp_color_button_get_color(button, &rgb);
  Changed(static_cast<ControlRef*>(data), PackedOf(rgb));
}

// The preview's visible part, rendered as the run would render it, in the
// drawable's own 8-bit layout.
void OnPreview(GimpPreview* preview, gpointer data) {
  Dialog* dialog = static_cast<Dialog*>(data);
  gint x = 0, y = 0, w = 0, h = 0;
  gimp_preview_get_position(preview, &x, &y);
  gimp_preview_get_size(preview, &w, &h);
  const Area region{x, y, w, h};
  const std::vector<uint8_t> pixels = RenderArea(dialog->input, DrawableArea(dialog->drawable), region,
                                                 dialog->params, nullptr);
  if (pixels.empty()) return;
  const bool gray = gimp_drawable_is_gray(dialog->drawable);
  const bool alpha = gimp_drawable_has_alpha(dialog->drawable);
  const Babl* format = babl_format(gray ? (alpha ? "Y'A u8" : "Y' u8") : (alpha ? "R'G'B'A u8" : "R'G'B' u8"));
  const gint bpp = babl_format_get_bytes_per_pixel(format);
  std::vector<guchar> shown(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp));
  babl_process(babl_fish(babl_format("R'G'B'A u8"), format), pixels.data(), shown.data(),
               static_cast<long>(w) * h);
  gimp_preview_draw_buffer(preview, shown.data(), w * bpp);
}

void AddControl(GtkTable* table, guint row, ControlRef* ref) {
  const ParamDef& def = *ref->def;
  const double value = GetParam(ref->dialog->params, def);
  const std::string label = std::string(def.label) + ":";
  GtkWidget* widget = nullptr;
  switch (def.type) {
    case ParamType::kInt:
    case ParamType::kDouble: {
      const bool whole = def.type == ParamType::kInt;
      const double span = def.uiMaximum - def.uiMinimum;
      GtkObject* adjustment = gimp_scale_entry_new(
          table, 0, static_cast<gint>(row), label.c_str(), 200, 6, value, def.uiMinimum, def.uiMaximum,
          whole ? 1.0 : span / 100, whole ? std::max(1.0, span / 10) : span / 10, whole ? 0 : 1, FALSE,
          def.minimum, def.maximum, def.description, nullptr);
      g_signal_connect(adjustment, "value-changed", G_CALLBACK(OnAdjustment), ref);
      return;
    }
    case ParamType::kBool:
      widget = gtk_check_button_new_with_label(def.label);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), value != 0);
      gtk_table_attach(table, widget, 0, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
      g_signal_connect(widget, "toggled", G_CALLBACK(OnToggle), ref);
      break;
    case ParamType::kEnum: {
      widget = gtk_combo_box_text_new();
      gint active = 0;
      for (size_t i = 0; i < def.choiceCount; ++i) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget), def.choices[i].label);
        if (def.choices[i].value == static_cast<int32_t>(value)) active = static_cast<gint>(i);
      }
      gtk_combo_box_set_active(GTK_COMBO_BOX(widget), active);
      gimp_table_attach_aligned(table, 0, static_cast<gint>(row), label.c_str(), 0.0, 0.5, widget, 2, FALSE);
      g_signal_connect(widget, "changed", G_CALLBACK(OnChoice), ref);
      break;
    }
    case ParamType::kColor: {
      GimpRGB rgb = RgbOf(value);
      widget = gimp_color_button_new(def.label, 60, 20, &rgb, GIMP_COLOR_AREA_FLAT);
      gimp_table_attach_aligned(table, 0, static_cast<gint>(row), label.c_str(), 0.0, 0.5, widget, 1, TRUE);
      g_signal_connect(widget, "color-changed", G_CALLBACK(OnColor), ref);
      break;
    }
  }
  gimp_help_set_help_data(widget, def.description, nullptr);
  gtk_widget_show(widget);
}

// Shows the dialog; true when the user chose OK, with the values in params.
bool RunDialog(gint32 drawable, FilterParams* params) {
  gimp_ui_init("velune-gimp", FALSE);
  Dialog dialog;
  dialog.params = *params;
  dialog.drawable = drawable;
  dialog.input = gimp_drawable_get_buffer(drawable);
  const FilterText& text = TextOf(params->kind);
  const std::string title = std::string("Velune ") + text.title;
  const std::string procedure = ProcedureName(params->kind);
  GtkWidget* window = gimp_dialog_new(title.c_str(), "velune-gimp", nullptr, GtkDialogFlags(0), gimp_standard_help_func,
                                      procedure.c_str(), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK,
                                      nullptr);
  gimp_window_set_transient(GTK_WINDOW(window));
  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window))), box, TRUE, TRUE, 0);

  dialog.preview = gimp_drawable_preview_new_from_drawable_id(drawable);
  gtk_box_pack_start(GTK_BOX(box), dialog.preview, TRUE, TRUE, 0);
  g_signal_connect(dialog.preview, "invalidated", G_CALLBACK(OnPreview), &dialog);

  const ParamTable controls = ParamsOf(params->kind);
  GtkWidget* table = gtk_table_new(static_cast<guint>(controls.count), 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
  std::vector<ControlRef> refs;
  refs.reserve(controls.count);
  for (size_t i = 0; i < controls.count; ++i) {
    refs.push_back(ControlRef{&dialog, &controls[i]});
    AddControl(GTK_TABLE(table), static_cast<guint>(i), &refs.back());
  }
  gtk_widget_show_all(window);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(window)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(window);
  g_object_unref(dialog.input);
  if (ok) *params = dialog.params;
  return ok;
}

void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals) {
  static GimpParam values[2];
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  auto fail = [&](GimpPDBStatusType status, const std::string& message) {
    values[0].data.d_status = status;
    if (message.empty()) return;
    static std::string kept;
    kept = message;
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = const_cast<gchar*>(kept.c_str());
  };

  FilterKind kind = FilterKind::kFlare;
  if (!KindOfProcedure(name, &kind) || nparams < kFixedArgs) {
    fail(GIMP_PDB_CALLING_ERROR, "");
    return;
  }
  gegl_init(nullptr, nullptr);
  const GimpRunMode mode = static_cast<GimpRunMode>(param[0].data.d_int32);
  const gint32 image = param[1].data.d_image;
  const gint32 drawable = param[2].data.d_drawable;
  const size_t count = ParamsOf(kind).count;
  FilterParams params = LastValues(kind);
  try {
    switch (mode) {
      case GIMP_RUN_INTERACTIVE:
        if (!RunDialog(drawable, &params)) {
          fail(GIMP_PDB_CANCEL, "");
          return;
        }
        break;
      case GIMP_RUN_NONINTERACTIVE: {
        std::string error;
        if (static_cast<size_t>(nparams) != kFixedArgs + count) {
          fail(GIMP_PDB_CALLING_ERROR, ProcedureName(kind) + " takes " + std::to_string(kFixedArgs + count) +
                                           " arguments");
          return;
        }
        if (!ParamsFromArgs(kind, param, &params, &error)) {
          fail(GIMP_PDB_CALLING_ERROR, error);
          return;
        }
        break;
      }
      case GIMP_RUN_WITH_LAST_VALS: break;
    }
    if (!FilterDrawable(image, drawable, params)) {
      fail(GIMP_PDB_EXECUTION_ERROR, std::string(TextOf(kind).title) + ": not enough memory for this drawable");
      return;
    }
    KeepValues(params);
    if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  } catch (...) {
    fail(GIMP_PDB_EXECUTION_ERROR, std::string(TextOf(kind).title) + ": the filter failed");
  }
}

}  // namespace
}  // namespace velune::gimp_plugin

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, velune::gimp_plugin::Query, velune::gimp_plugin::Run};

MAIN()
