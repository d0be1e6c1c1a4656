// Records of the core object's search operations, in their fields' order (the order they cross the
// exported interface in).
#pragma once

namespace velmorant {}  // namespace velmorant
