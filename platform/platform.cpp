// The platform layer: services the original Mac platform offered, written
// for Linux. Its classes are added to this folder as they are needed.
namespace Platform {
int layerVersion() { return 1; }
} // namespace Platform
