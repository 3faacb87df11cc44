// The AC-3 decoder plug-in file: the codec class A52_ under the host's codec
// class, and SRD_, which only places its id under the host's raw audio class
// with a lower priority.
#include "a52_codec.h"

namespace {

constexpr int32_t kPriority = 1000;
constexpr int32_t kRawAudioPriority = 995;

constexpr NodeDef kClasses[] = {
    {
        .Size = sizeof(A52Codec),
        .Class = ClassIdLsbFirst("A52_"),
        .ParentClass = CodecClass,
        .Priority = kPriority,
        .Create = A52CodecCreate,
        .Reserved = 0,
    },
    {
        .Size = 0,
        .Class = ClassIdLsbFirst("SRD_"),
        .ParentClass = RawAudioClass,
        .Priority = kRawAudioPriority,
        .Create = nullptr,
        .Reserved = 0,
    },
};

}  // namespace

extern "C" {

Result DLLRegister(int32_t version) {
  return corvana::RegisterClasses(version, kClasses);
}

Result DLLUnRegister() {
  return corvana::UnregisterClasses(kClasses);
}

}  // extern "C"
