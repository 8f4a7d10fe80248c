// A model's register table: reset values, writable bits, the access kinds,
// hooks, and the reports of accesses the chip would not serve, on a small
// model of its own.
#include "board_fixture.h"
#include "sim/peripheral.h"

namespace {

class Toy : public sim::Peripheral {
public:
    explicit Toy(sim::Board& board) : Peripheral(board) {}
    const char* name() const override { return "TOY"; }
    uint32_t read(uint32_t offset, unsigned) override { return regs_.read(offset); }
    void write(uint32_t offset, uint32_t value, unsigned) override { regs_.write(offset, value); }

    static constexpr uint32_t CTRL = 0x00, STATUS = 0x04, CLEAR = 0x08, FLAGS1 = 0x0C, FLAGS0 = 0x10;
    static constexpr uint32_t COUNT = 0x14, GUARDED = 0x18, FAR = 0x40;

    uint32_t ctrl_ = 0;
    uint32_t status_ = 0;
    uint32_t count_ = 0;
    bool locked_ = false;
    int updates_ = 0;  // after-write calls
    uint32_t last_clear_ = 0;
    sim::RegisterFile<Toy>& regs() { return regs_; }

private:
    static std::span<const sim::Register<Toy>> registers()
    {
        using sim::Access;
        static constexpr sim::Register<Toy> kMap[] = {
            {CTRL, "CTRL", Access::ReadWrite, 0x00000100, 0x0000FFFF, &Toy::ctrl_},
            {STATUS, "STATUS", Access::ReadOnly, 0, 0, &Toy::status_},
            {CLEAR, "CLEAR", Access::WriteOnly, 0, ~0u, nullptr, nullptr, &Toy::write_clear},
            {FLAGS1, "FLAGS1", Access::Clear1, 0xFF, 0x0F},
            {FLAGS0, "FLAGS0", Access::Clear0, 0xFF, 0x0F},
            {COUNT, "COUNT", Access::ReadWrite, 0, ~0u, nullptr, &Toy::read_count},
            {GUARDED, "GUARDED", Access::ReadWrite, 0x5, 0xFF, nullptr, nullptr, &Toy::write_guarded},
            {FAR, "FAR", Access::ReadWrite, 0xA5},
        };
        return kMap;
    }
    uint32_t read_count(uint32_t) { return ++count_; }
    void write_clear(uint32_t, uint32_t value)
    {
        last_clear_ = value;
        status_ &= ~value;
    }
    void write_guarded(uint32_t offset, uint32_t value)
    {
        if (!locked_) {
            regs_.store(offset, value);
        }
    }
    void update() { ++updates_; }

    sim::RegisterFile<Toy> regs_{*this, registers(), &Toy::update};
};

class RegisterTable : public board_test::BoardFixture {
protected:
    uint32_t warnings() const { return persistent_.warnings; }
    Toy toy_{board()};
};

TEST_F(RegisterTable, RegistersStartAtTheirResetValues)
{
    EXPECT_EQ(toy_.read(Toy::CTRL, 4), 0x100U);
    EXPECT_EQ(toy_.ctrl_, 0x100U);  // kept in the model's own member
    EXPECT_EQ(toy_.read(Toy::FLAGS1, 4), 0xFFU);
    EXPECT_EQ(toy_.read(Toy::GUARDED, 4), 0x5U);
    EXPECT_EQ(toy_.read(Toy::FAR, 4), 0xA5U);
    EXPECT_EQ(warnings(), 0U);
}

TEST_F(RegisterTable, WriteChangesOnlyTheWritableBits)
{
    toy_.write(Toy::CTRL, 0xFFFF1234, 4);
    EXPECT_EQ(toy_.read(Toy::CTRL, 4), 0x1234U);
    toy_.ctrl_ = 0xABCD0000;  // bits the bus cannot write, set by the model
    toy_.write(Toy::CTRL, 0x5678, 4);
    EXPECT_EQ(toy_.ctrl_, 0xABCD5678U);
    EXPECT_EQ(toy_.updates_, 2);
}

TEST_F(RegisterTable, ClearKindsClearOnlyWritableFlagsWrittenWithTheirLevel)
{
    toy_.write(Toy::FLAGS1, 0xF3, 4);  // 1s clear; bits 7:4 are not writable
    EXPECT_EQ(toy_.read(Toy::FLAGS1, 4), 0xFCU);
    toy_.write(Toy::FLAGS0, 0xF3, 4);  // 0s clear
    EXPECT_EQ(toy_.read(Toy::FLAGS0, 4), 0xF3U);
}

TEST_F(RegisterTable, WriteOnlyRegisterKeepsNothingAndReadsItsResetValue)
{
    toy_.status_ = 0x7;
    toy_.write(Toy::CLEAR, 0x5, 4);
    EXPECT_EQ(toy_.last_clear_, 0x5U);
    EXPECT_EQ(toy_.read(Toy::STATUS, 4), 0x2U);
    EXPECT_EQ(toy_.read(Toy::CLEAR, 4), 0U);
    EXPECT_EQ(warnings(), 0U);
}

TEST_F(RegisterTable, ResetPutsEveryRegisterBackMembersIncluded)
{
    toy_.write(Toy::CTRL, 0x1234, 4);
    toy_.status_ = 0x7;
    toy_.write(Toy::FLAGS1, 0x0F, 4);
    toy_.write(Toy::FAR, 0x5A, 4);
    toy_.regs().reset();
    EXPECT_EQ(toy_.ctrl_, 0x100U);
    EXPECT_EQ(toy_.status_, 0U);  // a read-only register kept in a member
    EXPECT_EQ(toy_.read(Toy::FLAGS1, 4), 0xFFU);
    EXPECT_EQ(toy_.read(Toy::FAR, 4), 0xA5U);
    EXPECT_EQ(toy_.read(Toy::GUARDED, 4), 0x5U);
}

TEST_F(RegisterTable, HooksComputeReadsAndDecideWrites)
{
    EXPECT_EQ(toy_.read(Toy::COUNT, 4), 1U);
    EXPECT_EQ(toy_.read(Toy::COUNT, 4), 2U);
    toy_.write(Toy::GUARDED, 0x1FF, 4);
    EXPECT_EQ(toy_.read(Toy::GUARDED, 4), 0xFFU);
    toy_.locked_ = true;
    toy_.write(Toy::GUARDED, 0x12, 4);
    EXPECT_EQ(toy_.read(Toy::GUARDED, 4), 0xFFU);
    EXPECT_EQ(toy_.updates_, 2);  // a write the hook refuses is still one the map accepted
}

TEST_F(RegisterTable, AccessesTheChipWouldNotServeAreReportedAndChangeNothing)
{
    toy_.status_ = 0x3;
    const struct {
        const char* what;
        uint32_t offset;
        bool write;
    } refused[] = {
        {"write to a read-only register", Toy::STATUS, true},
        {"read of a hole in the map", 0x1C, false},
        {"write to a hole in the map", 0x1C, true},
        {"read beyond the last register", 0x44, false},
        {"write beyond the last register", 0x3FC, true},
        {"read off a register's own offset", Toy::CTRL + 1, false},
        {"write off a register's own offset", Toy::CTRL + 2, true},
    };
    for (const auto& r : refused) {
        const uint32_t before = warnings();
        if (r.write) {
            toy_.write(r.offset, 0xFFFFFFFF, 4);
        } else {
            EXPECT_EQ(toy_.read(r.offset, 4), 0U) << r.what;
        }
        EXPECT_EQ(warnings(), before + 1) << r.what;
    }
    EXPECT_EQ(toy_.status_, 0x3U);
    EXPECT_EQ(toy_.ctrl_, 0x100U);
    EXPECT_EQ(toy_.updates_, 0);
}

TEST_F(RegisterTable, ModelReachesItsRegistersByOffset)
{
    toy_.regs()[Toy::FAR] = 0x1234;
    EXPECT_EQ(toy_.read(Toy::FAR, 4), 0x1234U);
    ASSERT_NE(toy_.regs().find(Toy::CTRL), nullptr);
    EXPECT_EQ(*toy_.regs().find(Toy::CTRL), 0x100U);
    EXPECT_EQ(toy_.regs().find(0x1C), nullptr);
    EXPECT_EQ(toy_.regs().find(0x400), nullptr);
}

}  // namespace
