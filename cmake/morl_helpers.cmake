# How the project's Windows binaries are linked.

# morl_windows_binary(<target> [STRIPPED] [STDCALL_FIXUP] [RELEASE_RUNTIME]
#                     [LINK_OPTIONS <option>...])
#
# Links the toolchain's runtimes into the binary (-static), so that it
# needs only system DLLs beside it.
#   LINK_OPTIONS   more options, right after -static.
#   STDCALL_FIXUP  a DLL whose .def file names stdcall functions without
#                  their decoration: the linker binds each name to its
#                  decorated symbol without a warning.
#   STRIPPED       a binary that users run: its symbols are left out of a
#                  Release build.
#   RELEASE_RUNTIME  a DLL with the C++ runtime and the threads library in
#                  it: its entry point gives back at unload what they take
#                  at each load (common/runtime_release.cpp), so that it can
#                  be loaded and freed any number of times in one process.
function(morl_windows_binary target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "STRIPPED;STDCALL_FIXUP;RELEASE_RUNTIME" "" "LINK_OPTIONS")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "morl_windows_binary: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    set(options -static ${ARG_LINK_OPTIONS})
    if(ARG_STDCALL_FIXUP)
        list(APPEND options -Wl,--enable-stdcall-fixup)
    endif()
    if(ARG_STRIPPED)
        list(APPEND options $<$<CONFIG:Release>:-s>)
    endif()
    if(ARG_RELEASE_RUNTIME)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/common/runtime_release.cpp)
        # The stdcall name as the objects spell it; LLD drops the leading
        # underscore of an i386 entry itself.
        list(APPEND options -Wl,-e,_ModuleEntry@12)
    endif()
    target_link_options(${target} PRIVATE ${options})
endfunction()

# morl_com_server(<target> [STRIPPED])
#
# An in-process COM server: a DLL named as its target is, with no "lib"
# in front, whose .def file exports the server's entry points. COM loads
# and frees it as often as a host's apartments come and go.
function(morl_com_server target)
    set_target_properties(${target} PROPERTIES PREFIX "")
    morl_windows_binary(${target} STDCALL_FIXUP RELEASE_RUNTIME ${ARGN})
endfunction()
