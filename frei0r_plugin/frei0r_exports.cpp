// The functions a frei0r host looks up in each filter's shared object. They
// hand everything to the adapter, which never throws; the filter is the one
// this shared object's kThisFilter names.
#include "frei0r_plugin/frei0r_filter.h"

using velune::frei0r::Instance;
using velune::frei0r::kThisFilter;

extern "C" {

// These C entry points keep no state of their own: they turn the host's opaque handle back into an
// Instance, or pass on kThisFilter where there is no instance yet. An instance lives from
// f0r_construct to f0r_destruct, and an update uses the parameter values set before it. There is
// nothing to set up at load, so f0r_init just reports success.
int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  const velune::frei0r::FilterDescription& description = velune::frei0r::Describe(kThisFilter);
  // Describe returns statics, so these pointers stay valid as long as the shared object is loaded.
  info->name = description.name;
  info->author = "Velune";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = velune::frei0r::kColorModel;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = VELUNE_VERSION_MAJOR;
  info->minor_version = VELUNE_VERSION_MINOR;
  info->num_params = velune::frei0r::ParamCount(kThisFilter);
  info->explanation = description.explanation;
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  velune::frei0r::GetParamInfo(kThisFilter, info, param_index);
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  return velune::frei0r::NewInstance(kThisFilter, width, height);
}

// Pairs with the new in NewInstance; a null handle from a refused construct does nothing here.
void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  velune::frei0r::SetParam(static_cast<Instance*>(instance), param, param_index);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  velune::frei0r::GetParam(static_cast<const Instance*>(instance), param, param_index);
}

void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t* inframe, uint32_t* outframe) {
  velune::frei0r::Update(static_cast<const Instance*>(instance), inframe, outframe);
}

void f0r_update2(f0r_instance_t instance, double /*time*/, const uint32_t* inframe1, const uint32_t* /*inframe2*/,
                 const uint32_t* /*inframe3*/, uint32_t* outframe) {
  // A filter takes one input, so the other two frames may be null.
  velune::frei0r::Update(static_cast<const Instance*>(instance), inframe1, outframe);
}

}  // extern "C"
