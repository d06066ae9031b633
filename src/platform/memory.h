// Large blocks of memory, as the operating system hands them out.
#pragma once

#include <cstddef>

namespace pevora::platform {

// Asks for the whole pages within [start, start + size) to be backed by huge
// pages where the system offers them on request (Linux's transparent huge
// pages in "madvise" mode): a block filled once, front to back, then takes
// one page fault per 2 MiB instead of one per 4 KiB. Only advice: nothing
// changes where the system declines.
void advise_huge_pages(void* start, std::size_t size);

}  // namespace pevora::platform
