// An internal function exported by mistake. Linked into a copy of the DLL,
// it must make the DLL table check fail.
namespace kx {
__declspec(dllexport) int LeakedExport(int value) { return value + 1; }
}  // namespace kx
