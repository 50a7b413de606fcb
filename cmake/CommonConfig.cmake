# Flags every target of the project shares.
add_library(tolvar_common INTERFACE)
target_compile_options(tolvar_common INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
target_compile_definitions(tolvar_common INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII)
# GCC 12's optimizer reports overlaps that cannot happen in std::string's `"text" + string`
# once it is inlined, in optimized builds only: a known regression of that release.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tolvar_common INTERFACE -Wno-restrict)
endif()

option(TOLVAR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TOLVAR_TSAN "Build with ThreadSanitizer" OFF)
if(TOLVAR_SANITIZE)
  target_compile_options(tolvar_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tolvar_common INTERFACE -fsanitize=address,undefined)
endif()
if(TOLVAR_TSAN)
  target_compile_options(tolvar_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tolvar_common INTERFACE -fsanitize=thread)
endif()

# One static library per folder; sources are every .cpp in it.
function(tolvar_library name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC tolvar_common)
endfunction()
