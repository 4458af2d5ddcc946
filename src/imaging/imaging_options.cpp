/*
 * Keeps a table, indexed by option id, of pointers to int32 variables, along with a stack of up to
 * eight saved value sets. AddOption builds the table the first time it runs, and again after
 * ClearOptions. Every lookup goes through OptionVariable, which checks the bounds. PushOptions
 * records (id, value) pairs for each registered entry. PopOptions writes those values back to
 * whichever variable is registered under each id at that moment.
 */
#include "imaging/imaging_options.h"

#include <array>
#include <cstddef>
#include <vector>

#include "imaging/imaging_types.h"

namespace txdv::imaging {

namespace {

// The table starts with 256 entries. An id past the end grows it to id + 256, so registering id
// 300 in a 256-entry table makes it 556 long.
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
    // -1 means nothing is saved; otherwise this is the slot of the latest save.
    int32_t Position = -1;
};

// Never destroyed: file formats held by other static objects withdraw their options at exit,
// in an order against this file's statics that nothing fixes.
struct TOptionState {
    std::vector<int32_t*> Table;
    TOptionStack Stack;
};
TOptionState& State() {
    // Built on first use and never deleted, so it is still valid whenever a format withdraws its
    // options.
    static TOptionState& state = *new TOptionState;
    return state;
}
std::vector<int32_t*>& Table() { return State().Table; }
TOptionStack& Stack() { return State().Stack; }

// Defaults of the core options. AddOption stores only their addresses, so registering them again
// leaves their current values as they are.
int32_t ColorReductionMask = 255;
int32_t LoadOverrideFormat = 0;
int32_t SaveOverrideFormat = 0;
int32_t MipMapFilter = 1;

}  // namespace

bool AddOption(int32_t OptionId, int32_t* Variable) {
    // An empty table means first use or a ClearOptions, so the stack is reset together with it.
    if (Table().empty()) {
        Table().assign(InitialTableLength, nullptr);
        Stack() = TOptionStack{};
    }
    TXDV_IMAGING_ASSERT(Variable != nullptr);
    if (OptionId < 0) return false;
    const auto id = static_cast<std::size_t>(OptionId);
    if (id >= Table().size()) Table().resize(id + TableGrowth, nullptr);
    Table()[id] = Variable;
    return true;
}

int32_t* OptionVariable(int32_t OptionId) {
    if (OptionId < 0 || static_cast<std::size_t>(OptionId) >= Table().size()) return nullptr;
    return Table()[static_cast<std::size_t>(OptionId)];
}

void RemoveOption(int32_t OptionId) {
    // Only nulls the slot; the table does not shrink. A pop skips saved values whose slot is still
    // null.
    if (OptionVariable(OptionId) != nullptr) Table()[static_cast<std::size_t>(OptionId)] = nullptr;
}

int32_t ReadOption(int32_t OptionId) {
    const int32_t* variable = OptionVariable(OptionId);
    return variable != nullptr ? *variable : InvalidOption;
}

int32_t OptionTableLength() { return static_cast<int32_t>(Table().size()); }

bool PushOptions() {
    // With eight slots, a Position of 7 means the stack is full.
    if (Stack().Position >= StackDepth - 1) return false;
    TOptionValues values;
    for (std::size_t id = 0; id < Table().size(); ++id)
        if (Table()[id] != nullptr) values.push_back({static_cast<int32_t>(id), *Table()[id]});
    Stack().Saved[static_cast<std::size_t>(++Stack().Position)] = std::move(values);
    return true;
}

bool PopOptions() {
    if (Stack().Position < 0) return false;
    TOptionValues values = std::move(Stack().Saved[static_cast<std::size_t>(Stack().Position--)]);
    // Options registered after the push have nothing saved and keep their values.
    for (const TSavedOption& saved : values) {
        const auto id = static_cast<std::size_t>(saved.Id);
        // An id removed since the push is skipped. So is an id beyond a table emptied since then.
        // A different variable registered under the same id receives the saved value.
        if (id < Table().size() && Table()[id] != nullptr) *Table()[id] = saved.Value;
    }
    return true;
}

void ClearOptions() {
    Table().clear();
    // Releases the memory; the next AddOption then sees an empty table and starts over.
    Table().shrink_to_fit();
    Stack() = TOptionStack{};
}

void RegisterCoreOptions() {
    AddOption(ImagingColorReductionMask, &ColorReductionMask);
    AddOption(ImagingLoadOverrideFormat, &LoadOverrideFormat);
    AddOption(ImagingSaveOverrideFormat, &SaveOverrideFormat);
    AddOption(ImagingMipMapFilter, &MipMapFilter);
}

}  // namespace txdv::imaging
