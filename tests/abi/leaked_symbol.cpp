// An internal function given default visibility by mistake. Linked into a
// copy of the library, it must make the exported-symbol check fail.
namespace kx {
__attribute__((visibility("default"))) int LeakedInternalHelper(int value) {
  return value + 1;
}
}  // namespace kx
