# ZENDOR_SANITIZE=ON builds everything with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer; `make check-sanitize` uses it in its own build directory.
# ZENDOR_FUZZ=ON (clang only) adds libFuzzer's coverage instrumentation as well and builds the
# targets in fuzz/ as libFuzzer binaries.
option(ZENDOR_SANITIZE "build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZENDOR_FUZZ "build the fuzz targets as libFuzzer binaries (needs clang)" OFF)
# ZENDOR_SANITIZE_THREAD=ON builds with ThreadSanitizer; `make check-thread` uses it in its own
# build directory. It excludes the other sanitizers.
option(ZENDOR_SANITIZE_THREAD "build with ThreadSanitizer" OFF)

if(ZENDOR_SANITIZE_THREAD AND (ZENDOR_SANITIZE OR ZENDOR_FUZZ))
  message(FATAL_ERROR "ZENDOR_SANITIZE_THREAD excludes ZENDOR_SANITIZE and ZENDOR_FUZZ")
endif()

if(ZENDOR_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # The system's protobuf, gRPC and Abseil are built without TSan, and their headers must lay
  # out their classes as those libraries do: protobuf's map fields grow two counters when the
  # compiler announces TSan, and the library then reads them at the wrong offsets.
  add_compile_options(-U__SANITIZE_THREAD__)
  add_compile_definitions(ZENDOR_SANITIZE_THREAD)
  add_link_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns that std::atomic_thread_fence is not instrumented; the code uses none of its own.
    add_compile_options(-Wno-tsan)
  endif()
endif()

if(ZENDOR_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZENDOR_FUZZ needs clang: CC=clang CXX=clang++ cmake -DZENDOR_FUZZ=ON ...")
endif()

if(ZENDOR_SANITIZE OR ZENDOR_FUZZ)
  # Undefined behaviour stops the program at the first report instead of printing and going on.
  set(ZENDOR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${ZENDOR_SANITIZE_FLAGS})
  add_link_options(${ZENDOR_SANITIZE_FLAGS})
  # g++ announces AddressSanitizer (__SANITIZE_ADDRESS__), clang does not: the program's own
  # leak check at its exit looks for this.
  add_compile_definitions(ZENDOR_SANITIZE_ADDRESS)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++'s instrumentation makes -Wmaybe-uninitialized report values that are set (inside
    # std::function, std::regex and Boost.Beast headers) and -Wmismatched-new-delete report
    # Boost.Asio's matched coroutine frame operators; the normal build keeps both warnings.
    add_compile_options(-Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  endif()
endif()

if(ZENDOR_FUZZ)
  # clang 14 cannot assemble coroutines that carry both the function-type check's prologue
  # and per-function coverage sections ("Cannot represent a difference across sections").
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize=function)
  # Debian's libfmt is built by g++; clang 15 and later mangle some of its signatures
  # differently (vformat_to<char> names its arguments through an alias template), so the
  # libFuzzer build takes fmt from its headers in every library.
  add_compile_definitions(FMT_HEADER_ONLY=1)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    add_compile_options(-include ${PROJECT_SOURCE_DIR}/fuzz/clang14_source_location.h)
  endif()
endif()
