// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the converter model and its frame decoding (dacmodel).
//
// The input is a sequence of 32-bit words, four bytes each, least
// significant byte first (a last partial word is zero-extended): any word,
// in any order. Each word goes to a DacModel and, in parallel, to the small
// reference below, written from the frame layout alone. After every word:
// the decoded fields and the outcome agree with the reference, the channels
// equal the reference's, only the channels the word addresses changed (and,
// for the update-all command, the DAC registers and power of the others),
// a rejected or no-op word changed nothing, the reported masks tell the
// truth, every output lies within 0 to 5 V, and the tally counts add up.
// A broken invariant prints what broke and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <dacmodel/DacModel.h>
#include <dacmodel/Frame.h>

namespace {

[[noreturn]] void broken(const char* what, uint32_t word, unsigned index)
{
    std::fprintf(stderr, "invariant broken: %s (word #%u 0x%08X)\n", what, index, static_cast<unsigned>(word));
    std::abort();
}

#define CHECK(cond, word, index)                 \
    do {                                         \
        if (!(cond)) {                           \
            broken(#cond, (word), (index));      \
        }                                        \
    } while (0)

// The converter as the frame layout describes it: codes held in 32 bits so
// that a code outside 16 bits would show.
struct RefChannel {
    uint32_t input = 0;
    uint32_t dac = 0;
    bool powered = true;
};

enum class RefOutcome { Applied, NoOp, Rejected };

struct Reference {
    RefChannel ch[8];
    uint64_t accepted = 0, rejected = 0, noop = 0;

    // The channels a word addresses, bit i for channel i.
    static unsigned targets(uint32_t word)
    {
        const unsigned address = (word >> 16) & 0xF;
        if (address <= 7) {
            return 1u << address;
        }
        return address == 15 ? 0xFFu : 0u;
    }

    RefOutcome apply(uint32_t word)
    {
        if ((word >> 24) != 0) {
            ++rejected;
            return RefOutcome::Rejected;
        }
        ++accepted;
        const unsigned command = (word >> 20) & 0xF;
        const unsigned mask = targets(word);
        const uint32_t value = word & 0xFFFF;
        if (mask == 0 || command > 4) {
            ++noop;
            return RefOutcome::NoOp;
        }
        for (unsigned i = 0; i < 8; ++i) {
            if ((mask >> i & 1) == 0) {
                continue;
            }
            RefChannel& c = ch[i];
            switch (command) {
            case 0: // write the input register
            case 2: // the same, then every channel is updated below
                c.input = value;
                break;
            case 1: // update from the input register, power up
                c.dac = c.input;
                c.powered = true;
                break;
            case 3: // write and update
                c.input = value;
                c.dac = value;
                c.powered = true;
                break;
            case 4: // power down, registers kept
                c.powered = false;
                break;
            }
        }
        if (command == 2) {
            for (RefChannel& c : ch) {
                c.dac = c.input;
                c.powered = true;
            }
        }
        return RefOutcome::Applied;
    }
};

bool same(const dacmodel::Channel& m, const RefChannel& r)
{
    return m.input == r.input && m.dac == r.dac && m.powered == r.powered;
}

void checkWord(dacmodel::DacModel& model, dacmodel::Tally& tally, Reference& ref, uint32_t w, unsigned n)
{
    // Decoding and encoding.
    const dacmodel::Frame f = dacmodel::decodeFrame(w);
    CHECK(f.command == ((w >> 20) & 0xF) && f.address == ((w >> 16) & 0xF) && f.value == (w & 0xFFFF), w, n);
    CHECK(dacmodel::encodeFrame(f.command, f.address, f.value) == (w & 0x00FFFFFFu), w, n);
    CHECK(dacmodel::highByteClear(w) == ((w >> 24) == 0), w, n);
    CHECK(dacmodel::addressMask(f.address) == Reference::targets(w), w, n);
    CHECK(dacmodel::isKnownCommand(f.command) == (f.command <= 4), w, n);
    CHECK((dacmodel::commandName(f.command) != nullptr) == (f.command <= 4), w, n);

    RefChannel before[8];
    for (unsigned i = 0; i < 8; ++i) {
        before[i] = ref.ch[i];
    }
    const dacmodel::ApplyResult r = model.apply(w);
    tally.record(r.outcome);
    const RefOutcome expected = ref.apply(w);

    CHECK(r.frame.command == f.command && r.frame.address == f.address && r.frame.value == f.value, w, n);
    switch (expected) {
    case RefOutcome::Rejected:
        CHECK(r.outcome == dacmodel::Outcome::Rejected, w, n);
        break;
    case RefOutcome::NoOp:
        CHECK(r.outcome == dacmodel::Outcome::NoOp, w, n);
        break;
    case RefOutcome::Applied:
        CHECK(r.outcome == dacmodel::Outcome::Applied, w, n);
        break;
    }

    unsigned changed = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const RefChannel& now = ref.ch[i];
        CHECK(same(model.channel(i), now), w, n);
        CHECK(now.input <= 0xFFFF && now.dac <= 0xFFFF, w, n);
        const double v = model.volts(i);
        CHECK(v >= 0.0 && v <= 5.0, w, n);
        CHECK(v == (now.powered ? now.dac * 5.0 / 65535.0 : 0.0), w, n);
        if (now.input != before[i].input || now.dac != before[i].dac || now.powered != before[i].powered) {
            changed |= 1u << i;
        }
        // Outside the addressed channels only the update-all command acts,
        // and then never on an input register.
        const bool addressed = (Reference::targets(w) >> i & 1) != 0;
        if (!addressed && !(expected == RefOutcome::Applied && f.command == 2)) {
            CHECK(now.input == before[i].input && now.dac == before[i].dac && now.powered == before[i].powered, w, n);
        }
        if (!addressed) {
            CHECK(now.input == before[i].input, w, n);
        }
    }
    CHECK(r.changed == changed, w, n);
    CHECK((r.changed & ~r.selected) == 0, w, n);
    if (expected != RefOutcome::Applied) {
        CHECK(changed == 0 && r.selected == 0, w, n);
    } else {
        CHECK(r.selected == (f.command == 2 ? 0xFFu : Reference::targets(w)), w, n);
    }
    CHECK(tally.accepted == ref.accepted && tally.rejected == ref.rejected && tally.noop == ref.noop, w, n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dacmodel::DacModel model;
    dacmodel::Tally tally;
    Reference ref;
    unsigned n = 0;
    for (size_t at = 0; at < size; at += 4, ++n) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && at + k < size; ++k) {
            w |= static_cast<uint32_t>(data[at + k]) << (8 * k);
        }
        checkWord(model, tally, ref, w, n);
    }
    // Equal models compare equal.
    dacmodel::DacModel again;
    for (size_t at = 0; at < size; at += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && at + k < size; ++k) {
            w |= static_cast<uint32_t>(data[at + k]) << (8 * k);
        }
        again.apply(w);
    }
    CHECK(again == model, 0u, n);
    return 0;
}
