// The resources of this library are registered by the code qt_add_resources generates.
