# Block manager: piece assembly, the media index copy and the per-content manager.
quillon_sources(PORTABLE
  ${CMAKE_CURRENT_LIST_DIR}/block_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_index.cpp
)
quillon_sources(WINDOWS
  ${CMAKE_CURRENT_LIST_DIR}/block_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_store.cpp
)
