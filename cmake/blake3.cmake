# BLAKE3: the official C implementation, from the sources Debian ships in
# librust-blake3-dev (scripts/install-deps installs it), built as a small
# static library with its run-time SIMD dispatch: SSE2, SSE4.1, AVX2 and
# AVX-512 in assembly where the target has them, the portable code always.
file(GLOB VESKADOR_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT VESKADOR_BLAKE3_DIRS)
list(POP_BACK VESKADOR_BLAKE3_DIRS VESKADOR_BLAKE3_DIR)
if(NOT VESKADOR_BLAKE3_DIR OR NOT EXISTS "${VESKADOR_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 sources not found: install librust-blake3-dev (scripts/install-deps)")
endif()
message(STATUS "BLAKE3 sources: ${VESKADOR_BLAKE3_DIR}")

enable_language(ASM)
if(WIN32)
  set(VESKADOR_BLAKE3_ASM_FLAVOUR windows_gnu)
else()
  set(VESKADOR_BLAKE3_ASM_FLAVOUR unix)
endif()
set(VESKADOR_BLAKE3_SOURCES
  ${VESKADOR_BLAKE3_DIR}/blake3.c
  ${VESKADOR_BLAKE3_DIR}/blake3_dispatch.c
  ${VESKADOR_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  foreach(simd sse2 sse41 avx2 avx512)
    list(APPEND VESKADOR_BLAKE3_SOURCES
      ${VESKADOR_BLAKE3_DIR}/blake3_${simd}_x86-64_${VESKADOR_BLAKE3_ASM_FLAVOUR}.S)
  endforeach()
else()
  # Elsewhere only the portable code: the dispatcher is told there is no
  # x86 assembly to call.
  set(VESKADOR_BLAKE3_NO_X86 BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(blake3 STATIC ${VESKADOR_BLAKE3_SOURCES})
target_include_directories(blake3 SYSTEM PUBLIC ${VESKADOR_BLAKE3_DIR})
target_compile_definitions(blake3 PRIVATE ${VESKADOR_BLAKE3_NO_X86})
set_target_properties(blake3 PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
