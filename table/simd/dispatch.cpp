// The one place that chooses the kernels: once, when the library is loaded,
// from what the processor reports, capped by ZEQ_ISA. The chosen set is
// never changed afterwards, so the kernels' callers read it without a lock.
#include <cstring>

#include "platform/platform.h"
#include "table/simd/kernels.h"

namespace zeq {

namespace {

#if defined(__i386__) || defined(__x86_64__)
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif

bool cpu_has(Isa isa) {
    if constexpr (kX86) {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_cpu_init();
        switch (isa) {
            case Isa::kScalar: return true;
            case Isa::kSse2: return __builtin_cpu_supports("sse2");
            case Isa::kAvx2: return __builtin_cpu_supports("avx2");
            case Isa::kAvx512:
                return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                       __builtin_cpu_supports("bmi2");
        }
#endif
    }
    return isa == Isa::kScalar;
}

const KernelSet* const kSets[kIsaCount] = {&kScalarKernels, &kSse2Kernels, &kAvx2Kernels,
                                           &kAvx512Kernels};

Isa highest_supported() {
    for (int level = kIsaCount - 1; level > 0; --level)
        if (cpu_has(static_cast<Isa>(level))) return static_cast<Isa>(level);
    return Isa::kScalar;
}

// An unknown ZEQ_ISA value caps nothing.
Isa cap_from_environment() {
    const char* cap = platform_getenv("ZEQ_ISA");
    if (cap != nullptr)
        for (int level = 0; level < kIsaCount; ++level)
            if (std::strcmp(cap, kSets[level]->name) == 0) return static_cast<Isa>(level);
    return static_cast<Isa>(kIsaCount - 1);
}

const KernelSet* choose() {
    const Isa best = highest_supported();
    const Isa cap = cap_from_environment();
    return kSets[static_cast<int>(cap < best ? cap : best)];
}

// Sets are constant-initialized, so this dynamic initialization may read
// them whatever the order of initialization between files.
const KernelSet* const g_chosen = choose();

}  // namespace

const KernelSet& kernels() { return *g_chosen; }

const KernelSet* kernels_for(Isa isa) {
    const int level = static_cast<int>(isa);
    if (level < 0 || level >= kIsaCount || !cpu_has(isa)) return nullptr;
    return kSets[level];
}

Isa isa_supported() { return highest_supported(); }

const char* isa_name(Isa isa) {
    const int level = static_cast<int>(isa);
    return level >= 0 && level < kIsaCount ? kSets[level]->name : "?";
}

}  // namespace zeq
