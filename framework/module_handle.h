// The handle of the module that carries the filters, as the platform gave it
// when the module was loaded. Code that loads the module's own resources (the
// settings dialogs' templates) takes it from here, so that it need not know
// the module: the module's entry point stores it. Null until then, and on the
// native build, which has no module.
#pragma once

namespace velune {

void SetModuleHandle(void* handle);
void* ModuleHandle();

}  // namespace velune
