# Run at install time (cmake -P semantics, from install(CODE)): copies into the application folder
# every DLL that the given programs and plugins load, directly or through one another, and that one
# of the given folders holds. A name found in none of them is one of Windows' own.
#
# CMake's own dependency reader matches DLL names in lower case, which the files of a Linux build
# machine do not have; so the import tables are read here with the cross objdump.
#
# The copies lose their debugging symbols (the compiler's runtime carries 20 MB of them): the
# installer and the archive ship what the programs run on.
#
# Input variables: TELVAR_OBJDUMP, TELVAR_STRIP, TELVAR_DLL_FOLDERS, TELVAR_PE_FILES,
# TELVAR_DESTINATION.

foreach(folder ${TELVAR_DLL_FOLDERS})
    file(GLOB dlls "${folder}/*.dll")
    foreach(dll ${dlls})
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" key)
        if(NOT DEFINED "dll_${key}")
            set("dll_${key}" "${dll}")
        endif()
    endforeach()
endforeach()

set(queue ${TELVAR_PE_FILES})
set(seen)
set(found)
while(queue)
    list(POP_FRONT queue file)
    execute_process(COMMAND "${TELVAR_OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TELVAR_OBJDUMP} cannot read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    foreach(import ${imports})
        string(REGEX REPLACE "^DLL Name: " "" name "${import}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" key)
        list(FIND seen "${key}" known)
        if(DEFINED "dll_${key}" AND known EQUAL -1)
            list(APPEND seen "${key}")
            list(APPEND found "${dll_${key}}")
            list(APPEND queue "${dll_${key}}")
        endif()
    endforeach()
endwhile()
if(NOT found)
    message(FATAL_ERROR "no DLLs found for ${TELVAR_PE_FILES}")
endif()
file(INSTALL ${found} DESTINATION "${TELVAR_DESTINATION}")
foreach(dll ${found})
    get_filename_component(name "${dll}" NAME)
    execute_process(COMMAND "${TELVAR_STRIP}" --strip-unneeded "${TELVAR_DESTINATION}/${name}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TELVAR_STRIP} failed on ${name}")
    endif()
endforeach()
