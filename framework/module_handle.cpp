/*
 * Keeps one handle for all callers, null until set; a later store replaces it.
 */
#include "framework/module_handle.h"

namespace velune {

namespace {
void* g_module = nullptr;
}  // namespace

void SetModuleHandle(void* handle) { g_module = handle; }

void* ModuleHandle() { return g_module; }

}  // namespace velune
