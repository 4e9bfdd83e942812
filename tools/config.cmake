# xqtrack config reports why a file does not load with the store's own loader,
# which is internal to the library: take it from the static archive. Only the
# objects the program needs are pulled in; the exported classes still come from
# the shared library, which is listed first.
target_link_libraries(xqtrack_cli PRIVATE xqtrack_static)
