#pragma once
// Capstone as the outside judge of instruction lengths and validity.
#include <capstone/capstone.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace txdv::vel::testing {

class CapstoneOracle {
public:
    explicit CapstoneOracle(bool x64, bool detail = false) {
        if (cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle_) != CS_ERR_OK)
            throw std::runtime_error("capstone");
        if (detail) cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
        insn_ = cs_malloc(handle_);
    }
    ~CapstoneOracle() {
        cs_free(insn_, 1);
        cs_close(&handle_);
    }
    CapstoneOracle(const CapstoneOracle&) = delete;
    CapstoneOracle& operator=(const CapstoneOracle&) = delete;

    // Length of the instruction at bytes[0, size) for the given address; 0 when invalid.
    int Length(const std::uint8_t* bytes, std::size_t size, std::uint64_t address) {
        const std::uint8_t* p = bytes;
        std::size_t n = size;
        std::uint64_t a = address;
        return cs_disasm_iter(handle_, &p, &n, &a, insn_) ? insn_->size : 0;
    }
    // The last instruction decoded by Length.
    const cs_insn& Last() const { return *insn_; }

    // For the last instruction: true when it is a call or jump to an immediate address.
    bool DirectTarget(std::uint64_t& target) const {
        if (insn_->detail == nullptr) return false;
        const cs_x86& x = insn_->detail->x86;
        if (x.op_count != 1 || x.operands[0].type != X86_OP_IMM) return false;
        if (!IsCall() && !IsJump()) return false;
        target = static_cast<std::uint64_t>(x.operands[0].imm);
        return true;
    }
    bool IsCall() const { return Mnemonic().rfind("call", 0) == 0; }
    bool IsJump() const { return Mnemonic()[0] == 'j'; }
    std::string Mnemonic() const { return insn_->mnemonic; }

private:
    csh handle_ = 0;
    cs_insn* insn_ = nullptr;
};

} // namespace txdv::vel::testing
