#include "schedule/event_heap.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace mtsim {
namespace {

constexpr int32_t kMovable = 3 * kLayers * kProtofilaments;  // types 1..3 stand in nodes 1..780000

class EventHeapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { heap_ = new EventHeap; }
    static void TearDownTestSuite() { delete heap_; }
    void SetUp() override { heap_->tree_build(); }

    EventHeap& h() { return *heap_; }
    bool never(int32_t n) { return h().tree_never(n); }
    void set_timed(int32_t x, int32_t y, int32_t ev, double t) {
        h().set_entry_and_repair(h().mtev_treeindx(x, y, ev), t, 1.0, false);
    }
    void set_never(int32_t x, int32_t y, int32_t ev) {
        h().set_entry_and_repair(h().mtev_treeindx(x, y, ev), 0.0, 0.0, true);
    }
    // No entry is earlier than its parent's.
    void expect_order_at(int32_t n) {
        if (n <= 1) return;
        const int32_t p = h().tree_parent(n);
        const bool earlier = !never(n) && (never(p) || h().tree_time(n) < h().tree_time(p));
        ASSERT_FALSE(earlier) << "node " << n << " is earlier than its parent " << p;
    }

    static EventHeap* heap_;
};
EventHeap* EventHeapTest::heap_ = nullptr;

TEST_F(EventHeapTest, BuildLaysOutShapeEntriesAndSentinels) {
    EXPECT_EQ(h().tree_x(1), 1);
    EXPECT_EQ(h().tree_y(1), 1);
    EXPECT_EQ(h().tree_ev(1), 1);
    EXPECT_EQ(h().mtev_treeindx(1, 1, 2), 260001);
    EXPECT_EQ(h().mtev_treeindx(13, 20000, 10), 2600000);
    EXPECT_EQ(h().mtev_treeindx(5, 7, 3), 5 + 13 * 6 + 520000);
    EXPECT_EQ(h().tree_parent(1), 2600001);
    EXPECT_EQ(h().tree_parent(2600000), 1300000);
    EXPECT_EQ(h().tree_child1(1300000), 2600000);
    EXPECT_EQ(h().tree_child2(1300000), 2600002);
    EXPECT_EQ(h().tree_child1(1300001), 2600002);
    EXPECT_EQ(h().tree_child2(1300001), 2600002);
    EXPECT_EQ(h().tree_child1(1), 2);
    EXPECT_EQ(h().tree_child2(1), 3);
    EXPECT_FALSE(never(kRootSentinel));
    EXPECT_EQ(h().tree_time(kRootSentinel), 0.0);
    EXPECT_TRUE(never(kLeafSentinel));
    for (int32_t n : {1, 780000, 780001, 2600000}) {
        EXPECT_TRUE(never(n));
        EXPECT_EQ(h().tree_time(n), 0.0);
        EXPECT_EQ(h().tree_rate(n), 0.0);
    }
}

TEST_F(EventHeapTest, FirstTimedEntryClimbsToTheRootPushingItsPathDown) {
    const int32_t start = h().mtev_treeindx(7, 300, 3);
    std::vector<int32_t> path;  // start's ancestors, root first
    for (int32_t n = start / 2; n >= 1; n /= 2) path.insert(path.begin(), n);

    set_timed(7, 300, 3, 2.5);
    EXPECT_EQ(h().mtev_treeindx(7, 300, 3), 1);
    EXPECT_EQ(h().tree_x(1), 7);
    // Each passed entry moved down one level along the path.
    for (size_t i = 0; i < path.size(); ++i) {
        const int32_t below = i + 1 < path.size() ? path[i + 1] : start;
        const int32_t build_node = path[i];  // the entry built there
        const int32_t ev = (build_node - 1) / 260000 + 1, rest = (build_node - 1) % 260000;
        EXPECT_EQ(h().mtev_treeindx(rest % 13 + 1, rest / 13 + 1, ev), below);
    }
}

TEST_F(EventHeapTest, EqualTimeStopsTheClimb) {
    set_timed(1, 50, 1, 4.0);
    set_timed(9, 9000, 2, 4.0);  // same time: stays below the first
    EXPECT_EQ(h().mtev_treeindx(1, 50, 1), 1);
    const int32_t n = h().mtev_treeindx(9, 9000, 2);
    EXPECT_EQ(h().tree_parent(n), 1);
    set_timed(4, 4, 3, 3.999);  // strictly earlier: takes the root
    EXPECT_EQ(h().mtev_treeindx(4, 4, 3), 1);
}

TEST_F(EventHeapTest, SiftDownTakesTheSecondChildOnEqualTimes) {
    // Entries (1,1,1), (2,1,1), (3,1,1) stand at nodes 1, 2, 3 after the build.
    for (int32_t n = 1; n <= 3; ++n) h().set_entry_and_repair(n, n == 1 ? 1.0 : 2.0, 1.0, false);
    ASSERT_EQ(h().tree_x(1), 1);
    h().set_entry_and_repair(1, 5.0, 1.0, false);
    EXPECT_EQ(h().tree_x(1), 3);
    EXPECT_EQ(h().mtev_treeindx(1, 1, 1), 3);
    EXPECT_EQ(h().tree_x(2), 2);

    // An entry equal to its earliest child stays put.
    h().set_entry_and_repair(1, 2.0, 1.0, false);
    EXPECT_EQ(h().tree_x(1), 3);
}

TEST_F(EventHeapTest, NeverFiringEntrySinksBelowEveryTimedEntry) {
    const double times[] = {1.0, 2.0, 3.0, 0.5, 7.0, 6.0};
    for (int i = 0; i < 6; ++i) set_timed(i + 1, 10 + i, 1, times[i]);
    EXPECT_EQ(h().tree_x(1), 4);
    set_never(4, 13, 1);
    const int32_t n = h().mtev_treeindx(4, 13, 1);
    EXPECT_TRUE(never(n));
    EXPECT_TRUE(never(h().tree_child1(n)) && never(h().tree_child2(n)));
    EXPECT_EQ(h().tree_time(1), 1.0);
    for (int32_t m = 1; m <= 64; ++m) expect_order_at(m);
}

TEST_F(EventHeapTest, RandomRepairsKeepOrderIndexAndRootMinimum) {
    std::mt19937 gen(7);
    struct Event {
        int32_t x, y, ev;
    };
    std::vector<Event> pool;
    std::uniform_int_distribution<int32_t> px(1, 13), py(1, 20000), pev(1, 3), coin(0, 9);
    for (int i = 0; i < 3000; ++i) pool.push_back({px(gen), i < 1500 ? 4 + i % 40 : py(gen), pev(gen)});
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> ticks(0, 60);  // coarse times give many ties

    std::vector<double> time_of(pool.size(), -1.0);  // -1: never-firing
    for (int step = 0; step < 20000; ++step) {
        const size_t i = pick(gen);
        const Event& e = pool[i];
        if (coin(gen) < 3) {
            set_never(e.x, e.y, e.ev);
            for (size_t k = 0; k < pool.size(); ++k) {
                if (pool[k].x == e.x && pool[k].y == e.y && pool[k].ev == e.ev) time_of[k] = -1.0;
            }
        } else {
            const double t = ticks(gen) * 0.25;
            set_timed(e.x, e.y, e.ev, t);
            for (size_t k = 0; k < pool.size(); ++k) {
                if (pool[k].x == e.x && pool[k].y == e.y && pool[k].ev == e.ev) time_of[k] = t;
            }
        }
        // The changed entry's path, its children, and the index of every pool entry.
        const int32_t n = h().mtev_treeindx(e.x, e.y, e.ev);
        for (int32_t m = n; m >= 1; m /= 2) expect_order_at(m);
        for (int32_t c : {2 * n, 2 * n + 1}) {
            if (c <= kEntryNodes) expect_order_at(c);
        }
        double min_time = -1.0;
        for (size_t k = 0; k < pool.size(); ++k) {
            const Event& q = pool[k];
            const int32_t m = h().mtev_treeindx(q.x, q.y, q.ev);
            ASSERT_TRUE(h().tree_x(m) == q.x && h().tree_y(m) == q.y && h().tree_ev(m) == q.ev);
            if (time_of[k] >= 0 && (min_time < 0 || time_of[k] < min_time)) min_time = time_of[k];
        }
        if (min_time < 0) {
            ASSERT_TRUE(never(1));
        } else {
            ASSERT_FALSE(never(1));
            ASSERT_EQ(h().tree_time(1), min_time);
        }
        if (step % 2000 == 0) {
            for (int32_t m = 2; m <= kMovable; ++m) expect_order_at(m);
        }
    }
    // Reserved types never moved.
    EXPECT_EQ(h().mtev_treeindx(1, 1, 4), 780001);
    EXPECT_EQ(h().tree_ev(2600000), 10);
}

}  // namespace
}  // namespace mtsim
