# Headers are included by their place in the tree: "cmd/frame/state.h",
# "serlink/link/receiver.h". The repository root is never an include
# directory; instead each folder gets an include root of its own in the build
# tree that holds only a link named after the folder. A target thus sees the
# headers of the folders it links and no others, and equal sub-folder names
# (dm/frame, cmd/frame) cannot shadow each other.

# firmlift_folder_includes(<target> <folder>): <target> and whoever links it
# include <folder>'s headers as "<folder>/…".
function(firmlift_folder_includes target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
