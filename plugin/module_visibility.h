// Included ahead of every source of the module file (see the build). Every
// name the module declares is its own, resolved inside the module, so the
// compiler may address it directly: PC-relative on x86-64, never through a
// GOT, which the system's loader does not build. (-fvisibility=hidden alone
// covers definitions, not declarations of names defined in another file.)
#pragma once
#pragma GCC visibility push(hidden)
