// SPDX-License-Identifier: MIT
// Windows implementation of memory_limit.hpp.
#include <windows.h>

#include "platform/memory_limit.hpp"

namespace veskador {

std::optional<std::uint64_t> usable_memory() {
  std::optional<std::uint64_t> least;
  const auto take = [&](std::uint64_t limit) {
    if (limit > 0 && (!least || limit < *least)) least = limit;
  };
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    take(status.ullTotalPhys);
    take(status.ullTotalVirtual);  // the address space, small in a 32-bit process
  }
  // A null handle asks about the job the process is in; outside any job the
  // call fails or sets no limit.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) take(job.ProcessMemoryLimit);
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) take(job.JobMemoryLimit);
  }
  return least;
}

}  // namespace veskador
