#pragma once

#include <cstddef>

namespace Quellmark::Platform {

// Asks the kernel to back the whole 2 MiB blocks within [data, data + size) by huge pages. A
// buffer of megabytes that is filled once then costs a few page faults instead of one for every
// 4 KiB, which is most of its cost where page faults are dear, as in a virtual machine. Advice
// only: where the kernel has no transparent huge pages, nothing changes.
void AdviseHugePages(const void* data, std::size_t size) noexcept;

}  // namespace Quellmark::Platform
