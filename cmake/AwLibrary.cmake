# aw_add_library(NAME LIBS lib...)
# One static library per source folder, made of every .cpp/.h/.ui in that folder.
function(aw_add_library name)
    cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    if(srcs)
        file(GLOB all CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
            ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
        add_library(${name} STATIC ${all})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${L_LIBS})
        aw_refresh_autogen(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${L_LIBS})
    endif()
endfunction()

# Ninja's autogen step does not notice a source file added to a globbed target, so a new
# "x.moc" include would not be generated until a clean build. Forget the autogen stamp
# whenever the target's file list changes.
function(aw_refresh_autogen target)
    get_target_property(srcs ${target} SOURCES)
    string(SHA1 digest "${srcs}")
    set(var AW_AUTOGEN_DIGEST_${target})
    if(DEFINED CACHE{${var}} AND NOT "$CACHE{${var}}" STREQUAL "${digest}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
    set(${var} "${digest}" CACHE INTERNAL "")
endfunction()
