// Internal: the translation unit of libtolvane.so itself. The library's code comes whole from
// the layer archives; the exported entry points are defined in TolvaneEntry.cpp.
