#include "imaging/imaging_options.h"

#include <array>
#include <cstddef>
#include <vector>

#include "imaging/imaging_types.h"

namespace txdv::imaging {

namespace {

constexpr std::size_t InitialTableLength = 256;
constexpr std::size_t TableGrowth = 256;
constexpr int StackDepth = 8;

struct TSavedOption {
    int32_t Id;
    int32_t Value;
};
using TOptionValues = std::vector<TSavedOption>;

struct TOptionStack {
    std::array<TOptionValues, StackDepth> Saved;
    int32_t Position = -1;
};

std::vector<int32_t*> OptionTable;
TOptionStack OptionStack;

int32_t ColorReductionMask = 255;
int32_t LoadOverrideFormat = 0;
int32_t SaveOverrideFormat = 0;
int32_t MipMapFilter = 1;

}  // namespace

bool AddOption(int32_t OptionId, int32_t* Variable) {
    if (OptionTable.empty()) {
        OptionTable.assign(InitialTableLength, nullptr);
        OptionStack = TOptionStack{};
    }
    TXDV_IMAGING_ASSERT(Variable != nullptr);
    if (OptionId < 0) return false;
    const auto id = static_cast<std::size_t>(OptionId);
    if (id >= OptionTable.size()) OptionTable.resize(id + TableGrowth, nullptr);
    OptionTable[id] = Variable;
    return true;
}

int32_t* OptionVariable(int32_t OptionId) {
    if (OptionId < 0 || static_cast<std::size_t>(OptionId) >= OptionTable.size()) return nullptr;
    return OptionTable[static_cast<std::size_t>(OptionId)];
}

void RemoveOption(int32_t OptionId) {
    if (OptionVariable(OptionId) != nullptr) OptionTable[static_cast<std::size_t>(OptionId)] = nullptr;
}

int32_t ReadOption(int32_t OptionId) {
    const int32_t* variable = OptionVariable(OptionId);
    return variable != nullptr ? *variable : InvalidOption;
}

int32_t OptionTableLength() { return static_cast<int32_t>(OptionTable.size()); }

bool PushOptions() {
    if (OptionStack.Position >= StackDepth - 1) return false;
    TOptionValues values;
    for (std::size_t id = 0; id < OptionTable.size(); ++id)
        if (OptionTable[id] != nullptr) values.push_back({static_cast<int32_t>(id), *OptionTable[id]});
    OptionStack.Saved[static_cast<std::size_t>(++OptionStack.Position)] = std::move(values);
    return true;
}

bool PopOptions() {
    if (OptionStack.Position < 0) return false;
    TOptionValues values = std::move(OptionStack.Saved[static_cast<std::size_t>(OptionStack.Position--)]);
    // Options registered after the push have nothing saved and keep their values.
    for (const TSavedOption& saved : values) {
        const auto id = static_cast<std::size_t>(saved.Id);
        if (id < OptionTable.size() && OptionTable[id] != nullptr) *OptionTable[id] = saved.Value;
    }
    return true;
}

void ClearOptions() {
    OptionTable.clear();
    OptionTable.shrink_to_fit();
    OptionStack = TOptionStack{};
}

void RegisterCoreOptions() {
    AddOption(ImagingColorReductionMask, &ColorReductionMask);
    AddOption(ImagingLoadOverrideFormat, &LoadOverrideFormat);
    AddOption(ImagingSaveOverrideFormat, &SaveOverrideFormat);
    AddOption(ImagingMipMapFilter, &MipMapFilter);
}

}  // namespace txdv::imaging
