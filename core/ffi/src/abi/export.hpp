// The attribute of every exported symbol: C linkage, visible from the shared library.
#pragma once

#define VELMORANT_EXPORT extern "C" __attribute__((visibility("default")))
