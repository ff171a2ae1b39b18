/*
 * Splits a SPIR-V word stream into a flat list of instructions, answers lookups on that list and
 * joins it back into words. Parse and Serialize mirror each other over the five header words and
 * the list, so a pass can edit the list in between. Lookups scan from the front and keep no index,
 * so they stay correct after an edit at linear cost per call. A pointer from Definition points
 * into the list and holds only until the list changes.
 */
#include "platform/shader/spirv_module.h"

namespace spirv {

// Characters are packed four to a word, lowest byte first. "main" is the word 0x6E69616D followed
// by a zero word, so reading it from operand 2 sets *next to 4.
std::string Instruction::String(size_t i, size_t* next) const {
    std::string s;
    for (size_t w = i; w < Operands.size(); ++w) {
        for (int b = 0; b < 4; ++b) {
            char c = char((Operands[w] >> (8 * b)) & 0xFF);
            if (c == '\0') {
                if (next) *next = w + 1;
                return s;
            }
            s.push_back(c);
        }
    }
    if (next) *next = Operands.size();
    return {}; // not terminated: treat as absent
}

void AppendString(std::vector<uint32_t>* words, const std::string& s) {
    // The terminator always fits: a length that is a multiple of 4 gets a
    // whole zero word.
    size_t count = s.size() / 4 + 1;
    size_t start = words->size();
    // The zero fill supplies terminator and padding, as the loop only ORs characters in.
    words->resize(start + count, 0);
    for (size_t i = 0; i < s.size(); ++i)
        (*words)[start + i / 4] |= uint32_t(uint8_t(s[i])) << (8 * (i % 4));
}

bool ResultIsFirstOperand(uint16_t opcode) {
    // OpTypeVoid .. OpTypePipe define their result in operand 0;
    // OpTypeForwardPointer (39) defines nothing.
    return opcode >= 19 && opcode <= 38;
}

bool Module::Parse(const std::vector<uint32_t>& words) {
    if (words.size() < 5 || words[0] != kMagic) return false;
    Version = words[1];
    Generator = words[2];
    Bound = words[3];
    Schema = words[4];
    Instructions.clear();
    size_t pos = 5;
    while (pos < words.size()) {
        // The upper half counts the opcode word itself, so 0x00020011 is opcode 17 with one
        // operand. A count of 0 would never advance pos.
        uint32_t count = words[pos] >> 16;
        if (count == 0 || count > words.size() - pos) return false;
        Instruction inst;
        inst.Opcode = uint16_t(words[pos] & 0xFFFF);
        inst.Operands.assign(words.begin() + pos + 1, words.begin() + pos + count);
        Instructions.push_back(std::move(inst));
        pos += count;
    }
    return true;
}

std::vector<uint32_t> Module::Serialize() const {
    std::vector<uint32_t> words = {kMagic, Version, Generator, Bound, Schema};
    for (const Instruction& inst : Instructions) {
        words.push_back(uint32_t(inst.Operands.size() + 1) << 16 | inst.Opcode);
        words.insert(words.end(), inst.Operands.begin(), inst.Operands.end());
    }
    return words;
}

// Knows only the opcodes tested here; an id defined by another one, such as an arithmetic result,
// gives null.
const Instruction* Module::Definition(uint32_t id) const {
    for (const Instruction& inst : Instructions) {
        if (ResultIsFirstOperand(inst.Opcode)) {
            if (!inst.Operands.empty() && inst.Operands[0] == id) return &inst;
        } else if (inst.Opcode == op::Variable || (inst.Opcode >= 41 && inst.Opcode <= 46) ||
                   inst.Opcode == op::Load || inst.Opcode == op::AccessChain ||
                   inst.Opcode == op::InBoundsAccessChain || inst.Opcode == op::CopyObject) {
            if (inst.Operands.size() >= 2 && inst.Operands[1] == id) return &inst;
        }
    }
    return nullptr;
}

// The first match wins. A decoration without a value, such as Block, is not found here and needs
// HasDecoration.
std::optional<uint32_t> Module::Decoration(uint32_t id, uint32_t decoration) const {
    for (const Instruction& inst : Instructions)
        if (inst.Opcode == op::Decorate && inst.Operand(0) == id && inst.Operand(1) == decoration &&
            inst.Operands.size() >= 3)
            return inst.Operands[2];
    return std::nullopt;
}

bool Module::HasDecoration(uint32_t id, uint32_t decoration) const {
    for (const Instruction& inst : Instructions)
        if (inst.Opcode == op::Decorate && inst.Operands.size() >= 2 && inst.Operands[0] == id &&
            inst.Operands[1] == decoration)
            return true;
    return false;
}

std::optional<std::string> Module::DecorationString(uint32_t id, uint32_t decoration) const {
    for (const Instruction& inst : Instructions)
        if (inst.Opcode == op::DecorateString && inst.Operands.size() >= 3 &&
            inst.Operands[0] == id && inst.Operands[1] == decoration)
            return inst.String(2);
    return std::nullopt;
}

} // namespace spirv
