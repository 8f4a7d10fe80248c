// A model's register table: reset values, writable bits, the access kinds,
// hooks, and the reports of accesses the chip would not serve, on a small
// model of its own.
#include "board_fixture.h"
#include "sim/peripheral.h"

namespace {

// A minimal model whose bus read and write go straight to its RegisterFile, so each test exercises
// the table alone; its members are public so tests can plant state and see what the hooks
// recorded.
class Toy : public sim::Peripheral {
public:
    explicit Toy(sim::Board& board) : Peripheral(board) {}
    const char* name() const override { return "TOY"; }
    uint32_t read(uint32_t offset, unsigned) override { return regs_.read(offset); }
    void write(uint32_t offset, uint32_t value, unsigned) override { regs_.write(offset, value); }

    // 0x1C and 0x20 to 0x3C are left out of the map, so the table has holes, and FAR at 0x40 is
    // its last register.
    static constexpr uint32_t CTRL = 0x00, STATUS = 0x04, CLEAR = 0x08, FLAGS1 = 0x0C, FLAGS0 = 0x10;
    static constexpr uint32_t COUNT = 0x14, GUARDED = 0x18, FAR = 0x40;

    // ctrl_ and status_ are named by member pointers in the map, so the bus and the model read and
    // write the same storage.
    uint32_t ctrl_ = 0;
    uint32_t status_ = 0;
    uint32_t count_ = 0;
    // When set, write_guarded drops writes to GUARDED.
    bool locked_ = false;
    int updates_ = 0;  // after-write calls
    uint32_t last_clear_ = 0;
    // Gives tests the table itself, for reset, find and operator[].
    sim::RegisterFile<Toy>& regs() { return regs_; }

private:
    static std::span<const sim::Register<Toy>> registers()
    {
        using sim::Access;
        // Each entry gives offset, name, access kind, reset value and writable mask, then
        // optionally a member, a read hook, a write hook and a field list; entries with no member,
        // such as FLAGS1, COUNT or FAR, are stored by the register file.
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
        // The array is static, so the span handed to the register file stays valid for as long as
        // the model.
        return kMap;
    }
    // A read hook computes the value on each read instead of returning a stored one: the first
    // read gives 1, the next 2.
    uint32_t read_count(uint32_t) { return ++count_; }
    // CLEAR is write-only, so this hook is the only effect of a write: with status_ 0x7, writing
    // 0x5 leaves 0x2.
    void write_clear(uint32_t, uint32_t value)
    {
        last_clear_ = value;
        status_ &= ~value;
    }
    // A write hook takes the store over; regs_.store still applies the writable mask, so 0x1FF is
    // kept as 0xFF.
    void write_guarded(uint32_t offset, uint32_t value)
    {
        if (!locked_) {
            regs_.store(offset, value);
        }
    }
    // Passed to the register file as its after-write call; the counts in the tests show it runs
    // once per write the map accepts.
    void update() { ++updates_; }

    // Declared after ctrl_, status_ and count_ on purpose: members initialise in declaration
    // order, so if regs_ came first its reset values (CTRL 0x100) would be overwritten by those
    // members' own = 0 initialisers.
    sim::RegisterFile<Toy> regs_{*this, registers(), &Toy::update};
};

class RegisterTable : public board_test::BoardFixture {
protected:
    uint32_t warnings() const { return persistent_.warnings; }
    // Built from board(), which the BoardFixture base has already constructed.
    Toy toy_{board()};
};

TEST_F(RegisterTable, RegistersStartAtTheirResetValues)
{
    EXPECT_EQ(toy_.read(Toy::CTRL, 4), 0x100U);
    // regs_ put the reset value into ctrl_ when it was constructed, after ctrl_'s own = 0
    // initialiser had run.
    EXPECT_EQ(toy_.ctrl_, 0x100U);  // kept in the model's own member
    EXPECT_EQ(toy_.read(Toy::FLAGS1, 4), 0xFFU);
    EXPECT_EQ(toy_.read(Toy::GUARDED, 4), 0x5U);
    EXPECT_EQ(toy_.read(Toy::FAR, 4), 0xA5U);
    EXPECT_EQ(warnings(), 0U);
}

TEST_F(RegisterTable, WriteChangesOnlyTheWritableBits)
{
    // Only the writable mask 0x0000FFFF reaches the register: 0xFFFF1234 is kept as 0x1234.
    toy_.write(Toy::CTRL, 0xFFFF1234, 4);
    EXPECT_EQ(toy_.read(Toy::CTRL, 4), 0x1234U);
    // A bus write replaces only the writable bits, so 0xABCD0000 | 0x5678 gives 0xABCD5678.
    toy_.ctrl_ = 0xABCD0000;  // bits the bus cannot write, set by the model
    toy_.write(Toy::CTRL, 0x5678, 4);
    EXPECT_EQ(toy_.ctrl_, 0xABCD5678U);
    EXPECT_EQ(toy_.updates_, 2);
}

TEST_F(RegisterTable, ClearKindsClearOnlyWritableFlagsWrittenWithTheirLevel)
{
    // From reset 0xFF with writable mask 0x0F, the 1s at bits 1:0 clear those bits, giving 0xFC.
    toy_.write(Toy::FLAGS1, 0xF3, 4);  // 1s clear; bits 7:4 are not writable
    EXPECT_EQ(toy_.read(Toy::FLAGS1, 4), 0xFCU);
    // The writable nibble of 0xF3 is 0x3, so bits 3:2, written as 0, clear and bits 1:0 stay: 0xFF
    // becomes 0xF3.
    toy_.write(Toy::FLAGS0, 0xF3, 4);  // 0s clear
    EXPECT_EQ(toy_.read(Toy::FLAGS0, 4), 0xF3U);
}

TEST_F(RegisterTable, WriteOnlyRegisterKeepsNothingAndReadsItsResetValue)
{
    toy_.status_ = 0x7;
    toy_.write(Toy::CLEAR, 0x5, 4);
    EXPECT_EQ(toy_.last_clear_, 0x5U);
    EXPECT_EQ(toy_.read(Toy::STATUS, 4), 0x2U);
    // Reading a write-only register gives its reset value of 0 and, as checked next, no warning.
    EXPECT_EQ(toy_.read(Toy::CLEAR, 4), 0U);
    EXPECT_EQ(warnings(), 0U);
}

TEST_F(RegisterTable, ResetPutsEveryRegisterBackMembersIncluded)
{
    toy_.write(Toy::CTRL, 0x1234, 4);
    toy_.status_ = 0x7;
    toy_.write(Toy::FLAGS1, 0x0F, 4);
    toy_.write(Toy::FAR, 0x5A, 4);
    // Reset restores every register: those in members, including the read-only status_, and those
    // the table keeps, such as FLAGS1, FAR and GUARDED.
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
    // Unlocked, the hook stores the value with the 0xFF mask applied.
    toy_.write(Toy::GUARDED, 0x1FF, 4);
    EXPECT_EQ(toy_.read(Toy::GUARDED, 4), 0xFFU);
    // Locked, the hook stores nothing, so GUARDED keeps 0xFF.
    toy_.locked_ = true;
    toy_.write(Toy::GUARDED, 0x12, 4);
    EXPECT_EQ(toy_.read(Toy::GUARDED, 4), 0xFFU);
    EXPECT_EQ(toy_.updates_, 2);  // a write the hook refuses is still one the map accepted
}

TEST_F(RegisterTable, AccessesTheChipWouldNotServeAreReportedAndChangeNothing)
{
    // Planted so that the end of the test can show that no refused access changed it.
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
    // Each refused access must raise the warning count by exactly one; each refused read must
    // return 0.
    for (const auto& r : refused) {
        const uint32_t before = warnings();
        if (r.write) {
            toy_.write(r.offset, 0xFFFFFFFF, 4);
        } else {
            EXPECT_EQ(toy_.read(r.offset, 4), 0U) << r.what;
        }
        EXPECT_EQ(warnings(), before + 1) << r.what;
    }
    // After every refused access, no register has changed and the after-write call has never run.
    EXPECT_EQ(toy_.status_, 0x3U);
    EXPECT_EQ(toy_.ctrl_, 0x100U);
    EXPECT_EQ(toy_.updates_, 0);
}

TEST_F(RegisterTable, ModelReachesItsRegistersByOffset)
{
    // operator[] reaches the stored value without going through the bus, and a bus read then
    // returns it.
    toy_.regs()[Toy::FAR] = 0x1234;
    EXPECT_EQ(toy_.read(Toy::FAR, 4), 0x1234U);
    ASSERT_NE(toy_.regs().find(Toy::CTRL), nullptr);
    EXPECT_EQ(*toy_.regs().find(Toy::CTRL), 0x100U);
    // find returns nullptr for an offset in a hole (0x1C) and for one beyond the map (0x400).
    EXPECT_EQ(toy_.regs().find(0x1C), nullptr);
    EXPECT_EQ(toy_.regs().find(0x400), nullptr);
}

}  // namespace

// Repeated groups and fields: four identical channels 0x20 apart from 0x100
// on, behind one common register, as a DMA's streams or an ADC's units.
namespace {

using sim::Access;
using sim::Field;

// Each field is a name, its lowest bit and its width: EN is bit 0, SPEED bits 6:4, DIV bits 15:8,
// TOP bits 31:28.
constexpr Field EN{"EN", 0, 1}, SPEED{"SPEED", 4, 3}, DIV{"DIV", 8, 8}, TOP{"TOP", 28, 4};
constexpr Field kCtrlFields[] = {EN, SPEED, DIV, TOP};

class Channels : public sim::Peripheral {
public:
    // The state of one instance; the group's accessor maps index n to channels_[n], so
    // member-pointer lines such as CTRL land here.
    struct Channel {
        uint32_t ctrl = 0;
        uint32_t reads = 0;
    };
    static constexpr uint32_t COMMON = 0x00, kFirst = 0x100, kStride = 0x20;
    static constexpr unsigned kCount = 4;
    // A channel's lines end at 0x0C, so 0x10 to 0x1C of each 0x20 stride is a gap.
    static constexpr uint32_t CTRL = 0x00, COUNT = 0x04, MODE = 0x08, TRIGGER = 0x0C;  // in a channel

    explicit Channels(sim::Board& board) : Peripheral(board) {}
    const char* name() const override { return "CHANNELS"; }
    uint32_t read(uint32_t offset, unsigned) override { return regs_.read(offset); }
    void write(uint32_t offset, uint32_t value, unsigned) override { regs_.write(offset, value); }

    Channel channels_[kCount];
    uint32_t common_ = 0;
    struct Trigger {
        unsigned index;
        uint32_t offset, in_instance, value;
    };
    // One record per TRIGGER write, with the instance index, the block offset and the offset
    // inside the instance.
    std::vector<Trigger> triggers_;
    // group_updates_ lists, in order, the index of each instance written; common_updates_ counts
    // accepted writes to COMMON.
    std::vector<unsigned> group_updates_;
    int common_updates_ = 0;
    sim::RegisterFile<Channels, Channel>& regs() { return regs_; }

private:
    static std::span<const sim::Register<Channels>> registers()
    {
        // The one plain register, outside the group; its writes run common_update, not the group's
        // update.
        static constexpr sim::Register<Channels> kMap[] = {{COMMON, "COMMON", Access::ReadWrite, 0, ~0u, &Channels::common_}};
        return kMap;
    }
    static std::span<const sim::RegisterGroup<Channels, Channel>> groups()
    {
        using Line = sim::GroupRegister<Channels, Channel>;
        // CTRL's writable mask 0xFFFFFFF1 leaves bits 3:1 at their reset value (0 in 0x10), so
        // writing 0xFF gives 0xF1; its field list lets regs().field read it by name.
        static constexpr Line kChannel[] = {
            {CTRL, "CTRL", Access::ReadWrite, 0x10, 0xFFFFFFF1, &Channel::ctrl, nullptr, nullptr, kCtrlFields},
            {COUNT, "COUNT", Access::ReadOnly, 0, 0, nullptr, &Channels::read_count},
            {MODE, "MODE", Access::ReadWrite, 0x5},  // kept by the register file, one value a channel
            {TRIGGER, "TRIGGER", Access::WriteOnly, 0, ~0u, nullptr, nullptr, &Channels::write_trigger},
        };
        // First instance at 0x100, stride 0x20, four instances, the lines above, the accessor
        // lambda that finds instance n, and the update run after each accepted write to a group
        // register.
        static constexpr sim::RegisterGroup<Channels, Channel> kGroups[] = {
            {kFirst, kStride, kCount, kChannel, [](Channels& c, unsigned n) -> Channel& { return c.channels_[n]; },
             &Channels::group_update},
        };
        return kGroups;
    }
    // Which channel answered, and how often it did.
    uint32_t read_count(unsigned n, uint32_t) { return 0x100 * n + ++channels_[n].reads; }
    // Hooks get the block offset; in_instance maps it back to the offset inside the channel, 0x0C
    // for TRIGGER.
    void write_trigger(unsigned n, uint32_t offset, uint32_t value)
    {
        triggers_.push_back({n, offset, regs_.in_instance(offset), value});
    }
    void group_update(unsigned n) { group_updates_.push_back(n); }
    void common_update() { ++common_updates_; }

    // Declared last for the same reason as in Toy: channels_ and common_ must be initialised
    // before the register file writes their reset values.
    sim::RegisterFile<Channels, Channel> regs_{*this, registers(), groups(), &Channels::common_update};
};

class RegisterGroupTable : public board_test::BoardFixture {
protected:
    uint32_t warnings() const { return persistent_.warnings; }
    // The block offset of a register in channel n: at(2, CTRL) = 0x100 + 2 * 0x20 + 0 = 0x140.
    static uint32_t at(unsigned n, uint32_t reg) { return Channels::kFirst + n * Channels::kStride + reg; }
    Channels chan_{board()};
};

TEST_F(RegisterGroupTable, EachInstanceIsReachedAtItsOwnStride)
{
    for (unsigned n = 0; n < Channels::kCount; ++n) {
        // Values differ per channel (0x1001 for channel 0 up to 0x4001 for channel 3), so a write
        // that landed in the wrong instance would show.
        chan_.write(at(n, Channels::CTRL), 0x1000 * (n + 1) | 1, 4);
        chan_.write(at(n, Channels::MODE), 0xA0 + n, 4);
    }
    for (unsigned n = 0; n < Channels::kCount; ++n) {
        EXPECT_EQ(chan_.channels_[n].ctrl, 0x1000 * (n + 1) | 1) << "channel " << n;
        EXPECT_EQ(chan_.read(at(n, Channels::CTRL), 4), 0x1000 * (n + 1) | 1) << "channel " << n;
        EXPECT_EQ(chan_.read(at(n, Channels::MODE), 4), 0xA0 + n) << "channel " << n;
    }
    // COMMON is not reached by any channel write.
    EXPECT_EQ(chan_.common_, 0U);
    EXPECT_EQ(warnings(), 0U);
}

TEST_F(RegisterGroupTable, InstancesStartAtResetAndGoBackToIt)
{
    for (unsigned n = 0; n < Channels::kCount; ++n) {
        EXPECT_EQ(chan_.channels_[n].ctrl, 0x10U) << "channel " << n;
        EXPECT_EQ(chan_.read(at(n, Channels::MODE), 4), 0x5U) << "channel " << n;
        chan_.write(at(n, Channels::CTRL), 0xFF, 4);
        chan_.write(at(n, Channels::MODE), 0xFF, 4);
    }
    EXPECT_EQ(chan_.channels_[3].ctrl, 0xF1U);  // bits 3:1 are not writable
    chan_.regs().reset();
    for (unsigned n = 0; n < Channels::kCount; ++n) {
        EXPECT_EQ(chan_.channels_[n].ctrl, 0x10U) << "channel " << n;
        EXPECT_EQ(chan_.read(at(n, Channels::MODE), 4), 0x5U) << "channel " << n;
    }
}

TEST_F(RegisterGroupTable, HooksAreToldTheirInstance)
{
    // read_count returns 0x100 * n plus that channel's own read count, so channel 2 gives 0x201
    // then 0x202 while channels 0 and 3 start again at 1.
    EXPECT_EQ(chan_.read(at(2, Channels::COUNT), 4), 0x201U);
    EXPECT_EQ(chan_.read(at(2, Channels::COUNT), 4), 0x202U);
    EXPECT_EQ(chan_.read(at(0, Channels::COUNT), 4), 0x001U);
    EXPECT_EQ(chan_.read(at(3, Channels::COUNT), 4), 0x301U);
    chan_.write(at(1, Channels::TRIGGER), 0x77, 4);
    chan_.write(at(3, Channels::TRIGGER), 0x78, 4);
    ASSERT_EQ(chan_.triggers_.size(), 2U);
    EXPECT_EQ(chan_.triggers_[0].index, 1U);
    EXPECT_EQ(chan_.triggers_[0].offset, at(1, Channels::TRIGGER));  // the block's offset, as every hook gets
    EXPECT_EQ(chan_.triggers_[0].in_instance, Channels::TRIGGER);
    EXPECT_EQ(chan_.triggers_[0].value, 0x77U);
    EXPECT_EQ(chan_.triggers_[1].index, 3U);
    EXPECT_EQ(chan_.triggers_[1].in_instance, Channels::TRIGGER);
    EXPECT_EQ(chan_.read(at(1, Channels::TRIGGER), 4), 0U);  // write-only: nothing kept
}

TEST_F(RegisterGroupTable, GroupWritesRunTheGroupsUpdateWithTheInstance)
{
    // Writes to channel 2 CTRL and channel 0 TRIGGER each run the group update with their index;
    // COMMON runs common_update instead.
    chan_.write(at(2, Channels::CTRL), 1, 4);
    chan_.write(at(0, Channels::TRIGGER), 1, 4);
    chan_.write(Channels::COMMON, 1, 4);
    chan_.write(at(1, Channels::COUNT), 1, 4);  // refused: no update
    EXPECT_EQ(chan_.group_updates_, (std::vector<unsigned>{2, 0}));
    EXPECT_EQ(chan_.common_updates_, 1);
}

TEST_F(RegisterGroupTable, OffsetsBetweenAndBeyondInstancesAreReported)
{
    // Block offsets: 0x130 and 0x15C fall in gaps, 0xFC precedes the first channel, 0x180 is
    // channel 4 (one stride past the last), 0x12A is misaligned.
    const struct {
        const char* what;
        uint32_t offset;
        bool write;
    } refused[] = {
        {"read in the gap after a channel's last register", at(1, 0x10), false},
        {"write in the gap after a channel's last register", at(2, 0x1C), true},
        {"read just before the first channel", Channels::kFirst - 4, false},
        {"write one stride past the last channel", at(Channels::kCount, Channels::CTRL), true},
        {"read off a register's own offset in a channel", at(1, Channels::MODE) + 2, false},
        {"write to a channel's read-only register", at(3, Channels::COUNT), true},
    };
    for (const auto& r : refused) {
        const uint32_t before = warnings();
        if (r.write) {
            chan_.write(r.offset, 0xFFFFFFFF, 4);
        } else {
            EXPECT_EQ(chan_.read(r.offset, 4), 0U) << r.what;
        }
        EXPECT_EQ(warnings(), before + 1) << r.what;
    }
    // No refused access changed any channel or ran the group update.
    for (unsigned n = 0; n < Channels::kCount; ++n) {
        EXPECT_EQ(chan_.channels_[n].ctrl, 0x10U) << "channel " << n;
    }
    EXPECT_TRUE(chan_.group_updates_.empty());
}

// Each case sets every bit outside the field, or only the field's bits, so a result that took in a
// neighbouring bit would fail; the 32-bit field returns the whole word.
TEST(RegisterFields, AFieldReadsItsOwnBitsAndNoNeighbours)
{
    const struct {
        Field f;
        uint32_t value;
        uint32_t expected;
    } cases[] = {
        {EN, 0x00000001, 1},           {EN, 0xFFFFFFFE, 0},
        {SPEED, 0x00000070, 7},        {SPEED, 0xFFFFFF8F, 0},  // bits 3 and 7 around it
        {DIV, 0x00ABCD00, 0xCD},       {DIV, 0xFFFF00FF, 0},
        {TOP, 0xF0000000, 0xF},        {TOP, 0x0FFFFFFF, 0},    // up to bit 31
        {Field{"ALL", 0, 32}, 0xDEADBEEF, 0xDEADBEEF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::field(c.value, c.f), c.expected) << c.f.name << " of 0x" << std::hex << c.value;
    }
}

TEST_F(RegisterGroupTable, TheModelReadsAStoredRegistersFieldsByName)
{
    // 0x30005A71 passes the writable mask unchanged; EN = bit 0 = 1, SPEED = bits 6:4 = 7, DIV =
    // bits 15:8 = 0x5A, TOP = bits 31:28 = 3.
    chan_.write(at(2, Channels::CTRL), 0x30005A71, 4);
    const uint32_t ctrl2 = at(2, Channels::CTRL);
    EXPECT_EQ(chan_.regs().field(ctrl2, EN), 1U);
    EXPECT_EQ(chan_.regs().field(ctrl2, SPEED), 7U);
    EXPECT_EQ(chan_.regs().field(ctrl2, DIV), 0x5AU);
    EXPECT_EQ(chan_.regs().field(ctrl2, TOP), 3U);
    // Channel 1 still holds reset 0x10, whose bits 6:4 are 1.
    EXPECT_EQ(chan_.regs().field(at(1, Channels::CTRL), SPEED), 1U);  // reset 0x10 in the other channels
}

// Mistakes in a model's own map stop the board as it is made.
class Bare : public sim::Peripheral {
public:
    using Peripheral::Peripheral;
    const char* name() const override { return "BARE"; }
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, uint32_t, unsigned) override {}
    // Gives kMemberLine a member pointer to name.
    uint32_t a_ = 0;
};

using BareLine = sim::GroupRegister<Bare, Bare>;
using BareGroup = sim::RegisterGroup<Bare, Bare>;
// A covers bits 3:0 and B bits 4:3, so they share bit 3; kTooWide reaches bit 32; kEmpty has width
// 0, which is reported as outside the 32 bits.
constexpr Field kOverlapping[] = {{"A", 0, 4}, {"B", 3, 2}};
constexpr Field kTooWide[] = {{"A", 30, 3}};
constexpr Field kEmpty[] = {{"A", 5, 0}};
constexpr sim::Register<Bare> kPlain[] = {{0x00, "PLAIN"}};
constexpr sim::Register<Bare> kOverlappingFields[] = {{0x00, "R", Access::ReadWrite, 0, ~0u, nullptr, nullptr, nullptr, kOverlapping}};
constexpr sim::Register<Bare> kTooWideField[] = {{0x00, "R", Access::ReadWrite, 0, ~0u, nullptr, nullptr, nullptr, kTooWide}};
constexpr sim::Register<Bare> kEmptyField[] = {{0x00, "R", Access::ReadWrite, 0, ~0u, nullptr, nullptr, nullptr, kEmpty}};
constexpr BareLine kTwoLines[] = {{0x00, "X"}, {0x08, "Y"}};
constexpr BareLine kMemberLine[] = {{0x00, "X", Access::ReadWrite, 0, ~0u, &Bare::a_}};
// Y at 0x08 needs a stride above 0x08; 0x0A is no multiple of four bytes; the kOntoPlain group
// starts on PLAIN at 0x00; the first kInstancesCollide group's second instance sits at 0x20, where
// the second group starts.
constexpr BareGroup kBeyondStride[] = {{0x10, 0x08, 2, kTwoLines}};
constexpr BareGroup kOddStride[] = {{0x10, 0x0A, 2, kTwoLines}};
constexpr BareGroup kOntoPlain[] = {{0x00, 0x10, 2, kTwoLines}};
constexpr BareGroup kInstancesCollide[] = {{0x10, 0x10, 2, kTwoLines}, {0x20, 0x10, 1, kTwoLines}};
// kMemberLine names a member, but this group has no accessor to find the instance that would hold
// it.
constexpr BareGroup kNoUnit[] = {{0x10, 0x10, 2, kMemberLine}};

class RegisterMapMistakes : public board_test::BoardFixture {
protected:
    // EXPECT_DEATH checks that building the table ends the process and that its error output
    // matches says, as a regular expression.
    void expect_refused(std::span<const sim::Register<Bare>> map, std::span<const BareGroup> groups, const char* says)
    {
        Bare bare(board());
        EXPECT_DEATH({ sim::RegisterFile<Bare> regs(bare, map, groups); }, says);
    }
};

TEST_F(RegisterMapMistakes, StopTheBoardWithWhatIsWrong)
{
    // The threadsafe style re-executes the test binary for each death test instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole message starts with the model's name and "register map"; the later cases match
    // only its distinctive part.
    expect_refused(kOverlappingFields, {}, "BARE register map: R at offset 0x000 is given overlapping fields");
    expect_refused(kTooWideField, {}, "R at offset 0x000 is given a field outside its 32 bits");
    expect_refused(kEmptyField, {}, "R at offset 0x000 is given a field outside its 32 bits");
    expect_refused({}, kBeyondStride, "X at offset 0x010 is a line beyond its stride");
    expect_refused({}, kOddStride, "a stride that is not a whole number of words");
    expect_refused(kPlain, kOntoPlain, "X at offset 0x000 is listed twice");
    expect_refused({}, kInstancesCollide, "X at offset 0x020 is listed twice");
    expect_refused({}, kNoUnit, "a member with no unit to keep it");
}

}  // namespace
