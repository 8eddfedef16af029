// The connection's holder slot of the one-statement-at-a-time drivers: a hand-over that fails
// puts the old holder back only while it still stands, whatever went during the hand-over.
#include "database/drivers/SDActiveCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct Command {
    int reads = 0;
};

using Slot = TSDActiveCommand<Command>;

// What happens inside the old holder's read of its rest.
enum class During { Nothing, Release, Forget, Clear, AnotherHolds };

struct Case {
    const char* name;
    During during;
    bool fails;
    // The holder afterwards: 'o' the old one, 'n' the new one, '-' nobody, 'x' the one that
    // took the connection during the read.
    char holder;
    bool answersOld;
};

TEST(ActiveCommand, AHandOverPutsBackOnlyAHolderThatStillStands) {
    const Case cases[] = {
        {"read to the end", During::Nothing, false, 'n', true},
        {"read failed", During::Nothing, true, 'o', false},
        {"results given up, then the read failed", During::Release, true, 'o', false},
        {"results given up during a read that ended", During::Release, false, 'n', true},
        {"disconnected or destroyed, then the read failed", During::Forget, true, '-', false},
        {"disconnected during a read that ended", During::Forget, false, 'n', false},
        {"connection closed, then the read failed", During::Clear, true, '-', false},
        {"another command took the connection, then the read failed", During::AnotherHolds, true, 'x', false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Slot slot;
        auto old = std::make_unique<Command>();
        Command next;
        Command other;
        slot.Set(old.get(), [](Command&) { FAIL() << "nobody held the connection"; });
        ASSERT_EQ(slot.Holder(), old.get());
        Command* answered = nullptr;
        bool raised = false;
        try {
            answered = slot.Set(&next, [&](Command& previous) {
                EXPECT_EQ(&previous, old.get());
                EXPECT_EQ(slot.Holder(), nullptr) << "the old holder is off the slot during its read";
                ++previous.reads;
                switch (k.during) {
                    case During::Nothing:
                        break;
                    case During::Release:
                        slot.Release(old.get());
                        break;
                    case During::Forget:
                        // The command goes as the engine frees it: the slot must never read it again.
                        slot.Forget(old.get());
                        if (k.fails) old.reset();
                        break;
                    case During::Clear:
                        slot.Clear();
                        old.reset();
                        break;
                    case During::AnotherHolds:
                        slot.Set(&other, [](Command&) { FAIL() << "nobody held the connection"; });
                        break;
                }
                if (k.fails) throw std::runtime_error("lost");
            });
        } catch (const std::runtime_error&) {
            raised = true;
        }
        EXPECT_EQ(raised, k.fails);
        Command* const expected = k.holder == 'o'   ? old.get()
                                  : k.holder == 'n' ? &next
                                  : k.holder == 'x' ? &other
                                                    : nullptr;
        EXPECT_EQ(slot.Holder(), expected);
        EXPECT_EQ(answered, k.answersOld ? old.get() : nullptr);
        if (old) {
            EXPECT_EQ(old->reads, 1);
        }
        // Whatever happened, the slot names nobody that went: a later hand-over reads only
        // what stands.
        int later = 0;
        slot.Set(nullptr, [&](Command& previous) {
            ++later;
            EXPECT_TRUE(&previous == old.get() || &previous == &next || &previous == &other);
        });
        EXPECT_EQ(later, expected != nullptr ? 1 : 0);
        EXPECT_EQ(slot.Holder(), nullptr);
    }
}

TEST(ActiveCommand, NoHandOverWithoutAnotherHolder) {
    Slot slot;
    Command a;
    int reads = 0;
    const auto read = [&](Command&) { ++reads; };
    EXPECT_EQ(slot.Set(&a, read), nullptr);
    EXPECT_EQ(slot.Set(&a, read), nullptr);  // the holder itself runs the next statement
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(slot.Holder(), &a);
    slot.Release(&a);
    EXPECT_EQ(slot.Holder(), nullptr);
    EXPECT_EQ(slot.Set(nullptr, read), nullptr);
    EXPECT_EQ(reads, 0);
    // Releasing or forgetting a command that holds nothing changes nothing.
    Command b;
    slot.Set(&a, read);
    slot.Release(&b);
    slot.Forget(&b);
    EXPECT_EQ(slot.Holder(), &a);
}

}  // namespace
