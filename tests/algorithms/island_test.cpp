// Matches, match lists, subtemplate trees and islands.
#include "alloc_fail.h"
#include "fxtest.h"
#include "qv_island.h"
#include "qv_match.h"
#include "qv_match_int.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks how matches are ordered by score, how islands grow from a sorted match list, and how the
// leaf tree inside an island is linked, re-rooted and traversed. Templates and MatchList own the
// inputs and IslandList owns the result; check_list and check_tree walk that result, test its
// links and turn it into strings such as "A B<A" for comparison. The usual path is MatchList::add,
// then qv_island_list_from_match_list, then a walk. Fixtures are declared templates first, so that
// islands and matches are released before the templates they refer to. Several tests rerun their
// body under injected allocation failures.
struct Templates {
    std::vector<qv_template_t*> t;
    explicit Templates(int n) {
        for (int i = 0; i < n; ++i) {
            // The first byte is the template's letter, so index 2 starts with 'C'. A callback that
            // cannot reach this fixture can still recognise a template by data[0].
            const uint8_t b[2] = {uint8_t('A' + i), uint8_t(i)};
            t.push_back(qv_template_create(QV_TEMPLATE_ISO, b, 2));
        }
    }
    ~Templates() {
        // Gives back the one reference taken at creation; whoever else retained a template has to
        // release it on their own.
        for (auto* x : t) qv_template_delete(x);
    }
    qv_template_t* operator[](int i) const { return t[i]; }
    // Looks the template up by address, not by content, so a pointer that did not come from this
    // fixture gives '?'.
    char name(const qv_template_t* x) const {
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == x) return char('A' + i);
        return '?';
    }
};

struct MatchList {
    qv_match_list_t list{};
    // The list header is a member, so its contents are cleared while the struct itself is not
    // freed.
    ~MatchList() { qv::match_list_clear(&list); }
    // Puts one accepted match into the list at the place its score calls for. The alignment
    // defaults to the identity, for tests that look at order or tree shape alone.
    void add(qv_template_t* a, qv_template_t* b, uint16_t score, int16_t dx = 0, int16_t dy = 0, uint8_t r = 0) {
        qv_alignment_t* al = qv_alignment_create(dx, dy, r);
        qv_match_t* m = qv_match_create(a, b, score, 1, al);
        ASSERT_EQ(0u, qv_match_sort_into_list(m, &list));
        // The list holds its own reference after a successful insert, so the local one must go or
        // the match would outlive the list. The alignment is released for the same reason, as the
        // match retains it.
        qv_match_delete(m);
        qv_alignment_delete(al);
    }
};

struct IslandList {
    qv_island_list_t list{};
    ~IslandList() { qv_island_list_delete(&list); }
};

// Checks every link of a tree and that each subtemplate points at island;
// returns the leaves in pre-order as "name(parent name)".
std::string check_tree(const Templates& ts, const qv_island_t* island, const qv_subtemplate_leaf_t* n,
                       const qv_subtemplate_leaf_t* parent) {
    // The expected parent is the node the recursion came from, and null for the root, so a root
    // that still has a parent link fails here.
    EXPECT_EQ(parent, n->parent);
    EXPECT_EQ(island, qv_subtemplate_get_island(n->subtemplate)) << ts.name(n->subtemplate->tmpl);
    std::string out(1, ts.name(n->subtemplate->tmpl));
    // A child is written with its parent's letter: A with child B and grandchild C gives "A B<A
    // C<B". The parent letter keeps trees of different shape but equal visiting order apart.
    if (parent) out += std::string("<") + ts.name(parent->subtemplate->tmpl);
    uint32_t children = 0;
    // Trails one sibling behind, so each backward link is compared with the node actually visited
    // before it.
    const qv_subtemplate_leaf_t* prev = nullptr;
    for (const qv_subtemplate_leaf_t* c = n->first_child; c; c = c->next) {
        EXPECT_EQ(prev, c->previous);
        prev = c;
        ++children;
        out += " " + check_tree(ts, island, c, n);
    }
    // With no children prev is still null, so this also demands a null last_child on a leaf
    // without children.
    EXPECT_EQ(prev, n->last_child);
    EXPECT_EQ(children, n->nbr_of_children);
    return out;
}

// Every island of the list, each as its tree in pre-order.
std::vector<std::string> check_list(const Templates& ts, const qv_island_list_t& l) {
    std::vector<std::string> out;
    const qv_island_list_node_t* prev = nullptr;
    for (const qv_island_list_node_t* n = l.first; n; n = n->next) {
        EXPECT_EQ(prev, n->previous);
        prev = n;
        EXPECT_NE(nullptr, n->island->tree);
        // The expectation before this does not stop the walk, so the null test is needed before
        // the tree is followed.
        if (n->island->tree) out.push_back(check_tree(ts, n->island, n->island->tree, nullptr));
    }
    EXPECT_EQ(prev, l.last);
    // An island without a tree adds no string, so it makes this count fall short as well as
    // failing the check above.
    EXPECT_EQ(out.size(), l.count);
    return out;
}

// An alignment by value, comparable in one expectation. Rotation is held in units of 1/256 turn,
// so 64 is a quarter turn and additions wrap at a full one.
struct Placed {
    int16_t dx, dy;
    uint8_t r;
    bool operator==(const Placed&) const = default;
};
// Copies the three values out, so a result can be kept after the alignment itself has been
// released.
Placed placed(const qv_alignment_t* a) { return {a->dx, a->dy, a->rotation}; }

}  // namespace

// Inserting B 50, C 70, D 50, E 90 gives B, then CB, then CBD, then ECBD: D ties with B and goes
// behind it.
TEST(MatchList, DescendingScoreAndEqualScoresInInsertionOrder) {
    Templates ts(5);
    MatchList ml;
    ml.add(ts[0], ts[1], 50);
    ml.add(ts[0], ts[2], 70);
    ml.add(ts[0], ts[3], 50);
    ml.add(ts[0], ts[4], 90);
    std::string forward, backward;
    for (auto* n = ml.list.first; n; n = n->next) forward += ts.name(n->match->template2);
    // Walks from the tail through the previous links, so a back link missed during a middle or
    // front insert shows up even if the forward order is right.
    for (auto* n = ml.list.last; n; n = n->previous) backward += ts.name(n->match->template2);
    EXPECT_EQ("ECBD", forward);
    EXPECT_EQ("DBCE", backward);
    EXPECT_EQ(4u, ml.list.count);
}

TEST(Match, InverseCopyAndIdentity) {
    Templates ts(2);
    qv_alignment_t* a = qv_alignment_create(10, -4, 64);
    qv_match_t* m = qv_match_create(ts[0], ts[1], 700, 1, a);
    // The inverse swaps the two templates and keeps score and decision. Its rotation is 256 - 64 =
    // 192, a quarter turn the other way.
    qv_match_t* inv = qv_match_create_inverse(m);
    qv_match_t* copy = qv_match_copy(m);
    ASSERT_TRUE(inv && copy);
    EXPECT_EQ(ts[1], qv_match_get_template1(inv));
    EXPECT_EQ(ts[0], qv_match_get_template2(inv));
    EXPECT_EQ(700, qv_match_get_score(inv));
    EXPECT_TRUE(qv_match_is_accept(inv));
    // (10, -4) turned a quarter back is (-4, -10); the inverse undoes it.
    EXPECT_EQ((Placed{4, 10, 192}), placed(qv_match_get_alignment(inv)));
    // A copy shares the very same alignment object rather than holding an equal one.
    EXPECT_EQ(a, qv_match_get_alignment(copy));
    EXPECT_EQ(1, qv_match_is_copy(m, copy));
    // The inverse carries the same score, but its templates are swapped and its alignment differs,
    // so it does not count as a copy.
    EXPECT_EQ(0, qv_match_is_copy(m, inv));
    qv_match_delete(inv);
    qv_match_delete(copy);
    qv_match_delete(m);
    // After the three matches are gone only the reference made in this test may be left; a higher
    // count would mean that one of them kept its hold on the alignment.
    EXPECT_EQ(1u, a->num_refs);
    qv_alignment_delete(a);
}

// Merges repoint the moved subtemplates at the island that survives, and a
// leaf that was not its island's root is re-rooted before it moves.
TEST(Islands, BuiltFromMatchesInScoreOrder) {
    struct Case {
        const char* name;
        std::vector<std::array<int, 3>> matches;  // t1, t2, score
        // The expected output of check_list, one string per island, in list order.
        std::vector<std::string> islands;
    };
    // In the first case 0-1 and 2-3 start two islands, 1-2 hangs C under B and so joins them, and
    // 3-0 finds both ends in one island. In the second, 1-3 meets D below C: D becomes root with C
    // under it, then hangs under B, giving "A B<A D<B C<D".
    const Case cases[] = {
        {"chain A-B-C-D from three matches; D-A changes nothing",
         {{0, 1, 90}, {2, 3, 80}, {1, 2, 70}, {3, 0, 60}},
         {"A B<A C<B D<C"}},
        {"the merged leaf is re-rooted first", {{0, 1, 90}, {2, 3, 80}, {1, 3, 70}}, {"A B<A D<B C<D"}},
        {"t1 unknown: it hangs under t2", {{0, 1, 90}, {2, 1, 80}}, {"A B<A C<B"}},
        {"new leaves become the first child", {{0, 1, 90}, {0, 2, 80}}, {"A C<A B<A"}},
        {"apart until linked", {{0, 1, 90}, {2, 3, 80}}, {"A B<A", "C D<C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Templates ts(4);
        MatchList ml;
        // The score doubles as the x offset, so the matches of a case have distinct alignments.
        // The expected strings show tree shape alone and do not depend on them.
        for (auto& m : c.matches) ml.add(ts[m[0]], ts[m[1]], uint16_t(m[2]), int16_t(m[2]), 0, 0);
        IslandList il;
        ASSERT_EQ(0u, qv_island_list_from_match_list(&ml.list, &il.list));
        EXPECT_EQ(c.islands, check_list(ts, il.list));
    }
}

TEST(Islands, AlignmentsComposeAlongTheMergedChain) {
    Templates ts(4);
    MatchList ml;
    // By score, A-B comes first, then C-D, and B-D last joins the two islands. D sits below C at
    // that moment, so the C-D link has to be turned round and its alignment inverted.
    ml.add(ts[0], ts[1], 90, 1, 0, 0);
    ml.add(ts[2], ts[3], 80, 0, 0, 64);
    ml.add(ts[1], ts[3], 70, 100, 0, 0);
    IslandList il;
    ASSERT_EQ(0u, qv_island_list_from_match_list(&ml.list, &il.list));
    // Stops here unless there is one island, since the checks below read nothing but the first.
    ASSERT_EQ(1u, il.list.count);
    std::map<char, Placed> at;
    // Captures nothing so that it converts to a plain function pointer; the results travel through
    // ctx. The alignment it receives is composed from the root down, not the leaf's own step from
    // its parent.
    auto collect = [](qv_subtemplate_leaf_t**, qv_subtemplate_leaf_t* leaf, qv_alignment_t* a, void* ctx) -> int {
        auto* out = static_cast<std::vector<std::pair<const qv_template_t*, Placed>>*>(ctx);
        out->push_back({leaf->subtemplate->tmpl, placed(a)});
        return 0;
    };
    std::vector<std::pair<const qv_template_t*, Placed>> seen;
    ASSERT_EQ(0u, qv_subtemplate_tree_traverse(&il.list.first->island->tree, collect, &seen));
    // Keyed by letter, so the checks do not depend on the order of the traversal.
    for (auto& [t, p] : seen) at[ts.name(t)] = p;
    EXPECT_EQ((Placed{0, 0, 0}), at['A']);
    EXPECT_EQ((Placed{1, 0, 0}), at['B']);
    // The steps add up along the path: 1 from A to B plus 100 from B to D.
    EXPECT_EQ((Placed{101, 0, 0}), at['D']);
    // C hangs under D by the inverse of the C-D match.
    qv_alignment_t* d = qv_alignment_create(101, 0, 0);
    // Works out the expected place of C with the alignment functions themselves: D's place
    // combined with the inverse of the C-D match.
    qv_alignment_t* cd = qv_alignment_create(0, 0, 64);
    qv_alignment_t* dc = qv_alignment_inverse(cd);
    qv_alignment_t* c = qv_alignment_combine(d, dc);
    EXPECT_EQ(placed(c), at['C']);
    // A fixed number beside the computed one: D has rotation 0, and the inverse of 64 is 256 - 64
    // = 192.
    EXPECT_EQ(192, at['C'].r);
    for (auto* x : {d, cd, dc, c}) qv_alignment_delete(x);
}

TEST(Islands, SortByCountLargestFirstEqualCountsInOrder) {
    Templates ts(9);
    MatchList ml;
    // Islands of 3 (A B C), 3 (F G H), 2 (D E); a lone one of 1 (I) goes in second.
    ml.add(ts[0], ts[1], 99);
    // Sharing A with the match before it makes an island of three; the pairs with F do the same.
    // The falling scores fix the order in which the islands are created.
    ml.add(ts[0], ts[2], 98);
    ml.add(ts[5], ts[6], 97);
    ml.add(ts[5], ts[7], 96);
    ml.add(ts[3], ts[4], 95);
    IslandList il;
    ASSERT_EQ(0u, qv_island_list_from_match_list(&ml.list, &il.list));
    qv_island_t* lone = qv_island_create();
    // No alignment is given, so the subtemplate gets the identity, which suits the root of a tree.
    qv_subtemplate_t* s = qv_subtemplate_create(ts[8], lone, nullptr);
    ASSERT_EQ(0u, qv_island_set_top_subtemplate(lone, s));
    // The island keeps what it needs from the subtemplate, so the local reference can go.
    qv_subtemplate_delete(s);
    // Zeroed memory gives null links to start from. Once linked in, the node and its island belong
    // to il and go when that list is deleted.
    auto* node = static_cast<qv_island_list_node_t*>(calloc(1, sizeof(qv_island_list_node_t)));
    node->island = lone;
    qv_island_list_node_t* first = il.list.first;
    // The new node is linked to both neighbours before either of them is changed. Setting
    // first->next earlier would lose the way to the old second node, which exists because three
    // islands were built.
    node->previous = first;
    node->next = first->next;
    first->next->previous = node;
    first->next = node;
    ++il.list.count;
    // Proves that the hand-made splice is sound before sorting, so a later failure points at the
    // sort.
    ASSERT_EQ((std::vector<std::string>{"A C<A B<A", "I", "F H<F G<F", "D E<D"}), check_list(ts, il.list));
    // The counts 3, 1, 3, 2 become 3, 3, 2, 1. The F island stays behind the A island of equal
    // size, so the sort must be stable.
    qv_island_list_sort(&il.list);
    std::vector<std::string> order = check_list(ts, il.list);
    EXPECT_EQ((std::vector<std::string>{"A C<A B<A", "F H<F G<F", "D E<D", "I"}), order);
}

TEST(SubtemplateTree, MakingTheDeepestLeafRootReversesThePath) {
    Templates ts(5);  // A root, B child, C grandchild; D beside B, E under B
    qv_island_t* island = qv_island_create();
    qv_subtemplate_t* top = qv_subtemplate_create(ts[0], island, nullptr);
    ASSERT_EQ(0u, qv_island_set_top_subtemplate(island, top));
    qv_subtemplate_delete(top);
    // The address of the island's root pointer, not the root itself: re-rooting writes the new
    // root through it, and *tree then shows the change.
    qv_subtemplate_leaf_t** tree = qv_island_get_subtemplate_tree(island);
    // Appends a leaf as the last child, whereas the island builder puts new leaves first. All five
    // links and the child count are set by hand, since check_tree tests every one of them.
    auto hang = [&](qv_subtemplate_leaf_t* parent, int t, int16_t dx, int16_t dy, uint8_t r) {
        qv_alignment_t* a = qv_alignment_create(dx, dy, r);
        qv_subtemplate_leaf_t* leaf = qv_subtemplate_leaf_create(ts[t], island, a);
        qv_alignment_delete(a);
        leaf->parent = parent;
        // Reads the old last child before it is replaced below. It is null for a first child, and
        // then first_child must be set instead of a sibling's next.
        leaf->previous = parent->last_child;
        if (parent->last_child) parent->last_child->next = leaf;
        else parent->first_child = leaf;
        parent->last_child = leaf;
        ++parent->nbr_of_children;
        return leaf;
    };
    qv_subtemplate_leaf_t* b = hang(*tree, 1, 30, -8, 64);
    hang(*tree, 3, 5, 5, 0);
    // C carries a turn and an offset of its own below a turned B, so inverting the path in the
    // wrong order would give a different placement.
    qv_subtemplate_leaf_t* c = hang(b, 2, -12, 40, 128);
    hang(b, 4, 7, 0, 0);

    // Finds the placement of one leaf relative to the current root by walking the whole tree. If
    // no leaf has the letter, the all-zero placement comes back.
    auto composed_of = [&](char name) {
        std::pair<char, Placed> want{name, {}};
        EXPECT_EQ(0u, qv_subtemplate_tree_traverse(
                          tree,
                          [](qv_subtemplate_leaf_t**, qv_subtemplate_leaf_t* leaf, qv_alignment_t* a, void* ctx) {
                              auto* w = static_cast<std::pair<char, Placed>*>(ctx);
                              // The lambda cannot capture ts and still be a function pointer, so
                              // it goes by the letter stored in the template data.
                              if (leaf->subtemplate->tmpl->data[0] == uint8_t(w->first)) w->second = placed(a);
                              return 0;
                          },
                          &want));
        return want.second;
    };
    // Must be taken while A is still the root; after the re-rooting the same call would measure
    // from C.
    const Placed c_before = composed_of('C');

    // A failed re-rooting leaves the tree as it was.
    const std::string before = check_tree(ts, island, *tree, nullptr);
    // The runs share one tree, so a failing run that changed it would also spoil the start of the
    // next.
    fxtest::for_each_alloc_failure([&] {
        uint32_t rc = qv_subtemplate_leaf_make_top_leaf(tree, c);
        if (rc == 0) return;
        EXPECT_EQ(9u, rc);
        EXPECT_EQ(before, check_tree(ts, island, *tree, nullptr));
    });
    // The last run succeeded.
    EXPECT_EQ(c, *tree);
    // The path A-B-C is reversed to C-B-A. E stays under B and D under A, and A joins B's children
    // after E.
    EXPECT_EQ("C B<C E<B A<B D<A", check_tree(ts, island, *tree, nullptr));
    // A root has nothing to be placed against, so the old step from B must have been replaced by
    // the identity.
    EXPECT_EQ((Placed{0, 0, 0}), placed(c->subtemplate->alignment));
    const Placed a_now = composed_of('A');
    // Where C sat seen from A, then where A sits seen from C: back to the identity.
    qv_alignment_t* there = qv_alignment_create(c_before.dx, c_before.dy, c_before.r);
    qv_alignment_t* back = qv_alignment_create(a_now.dx, a_now.dy, a_now.r);
    // Combining a placement with its inverse gives zero offset and rotation, so this tests the
    // inverted path without fixing the numbers in between.
    qv_alignment_t* round = qv_alignment_combine(there, back);
    EXPECT_EQ((Placed{0, 0, 0}), placed(round));
    qv_alignment_delete(there);
    qv_alignment_delete(back);
    qv_alignment_delete(round);
    // Also takes the leaves hung on by hand, as they are part of the island's tree by now.
    qv_island_delete(island);
}

TEST(SubtemplateTree, TraversalIsBreadthFirstAndStopsWhenAsked) {
    Templates ts(4);
    MatchList ml;
    // Builds A with children D and B, and C under B. D comes before B because a new leaf becomes
    // the first child.
    ml.add(ts[0], ts[1], 90);
    ml.add(ts[1], ts[2], 80);
    ml.add(ts[0], ts[3], 70);
    IslandList il;
    ASSERT_EQ(0u, qv_island_list_from_match_list(&ml.list, &il.list));
    struct Walk {
        const Templates* ts;
        std::string seen;
        size_t stop_after;
    };
    auto visit = [](qv_subtemplate_leaf_t**, qv_subtemplate_leaf_t* leaf, qv_alignment_t*, void* ctx) -> int {
        auto* w = static_cast<Walk*>(ctx);
        w->seen += w->ts->name(leaf->subtemplate->tmpl);
        // The length is compared after the letter is added, so a limit of 1 stops at the root. The
        // limit of 99 is out of reach for four leaves.
        return w->seen.size() >= w->stop_after ? 1 : 0;
    };
    for (auto [stop, want] : {std::pair<size_t, const char*>{99, "ADBC"}, {1, "A"}, {2, "AD"}}) {
        Walk w{&ts, "", stop};
        // Stopping early on request is a success, not an error, so the code is 0 for all three
        // limits.
        EXPECT_EQ(0u, qv_subtemplate_tree_traverse(&il.list.first->island->tree, visit, &w));
        EXPECT_EQ(want, w.seen);
    }
    EXPECT_EQ(4u, qv_island_get_nbr_of_subtemplates(il.list.first->island));
    const qv_subtemplate_leaf_t* c = qv_subtemplate_tree_find_leaf_for_template(&il.list.first->island->tree, ts[2]);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(ts[1], c->parent->subtemplate->tmpl);
    // Asking for a null template gives no leaf rather than some arbitrary one.
    EXPECT_EQ(nullptr, qv_subtemplate_tree_find_leaf_for_template(&il.list.first->island->tree, nullptr));
}

TEST(Islands, OutOfMemoryLeavesEveryIslandWhole) {
    Templates ts(6);
    MatchList ml;
    ml.add(ts[0], ts[1], 90, 3, 0, 0);
    ml.add(ts[2], ts[3], 85, 0, 2, 0);
    // E is unknown here and hangs under D as the first template of the match. The next match, B-E,
    // then has to reverse the whole path C-D-E before the islands merge.
    ml.add(ts[4], ts[3], 80, 0, 0, 64);
    ml.add(ts[1], ts[4], 75, 1, 1, 0);
    ml.add(ts[5], ts[0], 70, 0, 0, 32);
    const long failing = fxtest::for_each_alloc_failure([&] {
        // Declared inside the run, so each attempt starts from an empty list and a partly built
        // one is released at the end.
        IslandList il;
        uint32_t rc = qv_island_list_from_match_list(&ml.list, &il.list);
        // Runs for failed attempts too: whatever islands were finished must have consistent links
        // and owners.
        std::vector<std::string> got = check_list(ts, il.list);
        // A subtemplate whose identity could not be made still takes its place.
        if (rc == 0) {
            EXPECT_EQ(std::vector<std::string>{"A F<A B<A E<B D<E C<D"}, got);
        } else {
            EXPECT_EQ(9u, rc);
            // The out-of-memory code is accepted only if an allocation really was made to fail.
            EXPECT_TRUE(fxtest::alloc_failed());
        }
    });
    // Guards against the loop passing without having injected anything much.
    EXPECT_GT(failing, 5);
}

TEST(Subtemplate, AlignmentDefaultsAndReplacement) {
    Templates ts(1);
    qv_subtemplate_t* s = qv_subtemplate_create(ts[0], nullptr, nullptr);
    EXPECT_EQ((Placed{0, 0, 0}), placed(qv_subtemplate_get_alignment(s)));
    // Setting the alignment it already holds keeps it alive.
    qv_alignment_t* own = qv_subtemplate_get_alignment(s);
    // The getter adds no reference, so the subtemplate is the sole holder here.
    ASSERT_EQ(1u, own->num_refs);
    // The count is 1, so releasing the old alignment before retaining the new one would free the
    // object being set.
    qv_subtemplate_set_alignment(s, own);
    EXPECT_EQ(own, qv_subtemplate_get_alignment(s));
    EXPECT_EQ(1u, own->num_refs);
    qv_subtemplate_t* copy = qv_subtemplate_copy(s);
    EXPECT_EQ(1, qv_subtemplate_is_copy(s, copy));
    // The copy shares the alignment, as a match copy does.
    EXPECT_EQ(own, qv_subtemplate_get_alignment(copy));
    qv_subtemplate_delete(copy);
    qv_subtemplate_delete(s);
    // Original and copy both held the template; the fixture's reference is the one left.
    EXPECT_EQ(1u, ts[0]->num_refs);
}

TEST(MatchResult, RecordsFollowTheResultWithNoEarlyAcceptYet) {
    qv_match_result_t* r = qv_match_result_create(3);
    ASSERT_NE(nullptr, r);
    // The records start right behind the header, so result and records lie in one block.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(r) + sizeof(qv_match_result_t), reinterpret_cast<uint8_t*>(r->records));
    for (int i = 0; i < 3; ++i)
        for (const auto& l : r->records[i].links) {
            // Since 0 could be a valid index, -1 stands for none.
            EXPECT_EQ(-1, l.first_early_accept);
            EXPECT_EQ(0u, l.nbr_of_subtemplates);
        }
    // What the result owns goes with it.
    const uint8_t b[1] = {1};
    // These objects are handed over without an extra reference, so the test must not delete them
    // itself.
    r->tmpl = qv_template_create(QV_TEMPLATE_ISO, b, 1);
    r->alignment = qv_alignment_create(1, 2, 3);
    r->image = qv_image_create(8, 8, 500, 500, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    r->matching_template_index = 2;
    EXPECT_EQ(2u, qv_match_result_get_matching_template_index(r));
    EXPECT_EQ(r, qv_match_result_retain(r));
    // Creation and retain make two references. The first delete must leave the result intact, and
    // the second releases it with its template, alignment and image.
    qv_match_result_delete(r);
    qv_match_result_delete(r);
}

// Every constructor gives NULL or a code when memory runs out, with nothing
// retained or leaked (the asan build's leak checker sees each run).
TEST(AlgorithmRecords, OutOfMemoryOnEveryConstructor) {
    Templates ts(3);
    qv_alignment_t* a = qv_alignment_create(4, 5, 6);
    qv_match_t* m = qv_match_create(ts[0], ts[1], 80, 1, a);
    qv_subtemplate_t* s = qv_subtemplate_create(ts[0], nullptr, a);
    MatchList chain;
    chain.add(ts[0], ts[1], 9);
    chain.add(ts[1], ts[2], 8);
    IslandList walked;
    // Built before any failure is injected, so the traversal case counts the allocations of the
    // walk and not those of the island builder.
    ASSERT_EQ(0u, qv_island_list_from_match_list(&chain.list, &walked.list));
    struct Case {
        const char* name;
        std::function<bool()> made;      // true when the object came out
        bool identity_may_fail = false;  // a subtemplate then keeps a NULL alignment
    };
    const Case cases[] = {
        {"match",
         [&] {
             qv_match_t* x = qv_match_create(ts[0], ts[1], 1, 0, a);
             // On a failing run x is null here, so the delete functions are also exercised with
             // null in these cases.
             qv_match_delete(x);
             return x != nullptr;
         }},
        {"inverse match",
         [&] {
             qv_match_t* x = qv_match_create_inverse(m);
             qv_match_delete(x);
             return x != nullptr;
         }},
        {"match copy",
         [&] {
             qv_match_t* x = qv_match_copy(m);
             qv_match_delete(x);
             return x != nullptr;
         }},
        {"subtemplate",
         [&] {
             qv_subtemplate_t* x = qv_subtemplate_create(ts[2], nullptr, nullptr);
             qv_subtemplate_delete(x);
             return x != nullptr;
         },
         true},
        {"subtemplate copy",
         [&] {
             qv_subtemplate_t* x = qv_subtemplate_copy(s);
             qv_subtemplate_delete(x);
             return x != nullptr;
         }},
        {"leaf",
         [&] {
             qv_subtemplate_leaf_t* x = qv_subtemplate_leaf_create(ts[2], nullptr, a);
             qv_subtemplate_leaf_delete(x);
             return x != nullptr;
         }},
        {"island",
         [&] {
             qv_island_t* x = qv_island_create();
             qv_island_delete(x);
             return x != nullptr;
         }},
        {"island copy",
         [&] {
             qv_island_t* i = qv_island_create();
             // If the first create failed, the copy is asked for with a null island; the case
             // reports failure whichever of the two was refused.
             qv_island_t* x = qv_island_copy(i);
             qv_island_delete(x);
             qv_island_delete(i);
             return i && x;
         }},
        {"top subtemplate",
         [&] {
             qv_island_t* i = qv_island_create();
             const bool ok = i && qv_island_set_top_subtemplate(i, s) == 0;
             if (i) {
                 // The tree must be there exactly when the call succeeded, so a refused call may
                 // not leave a half-set root.
                 EXPECT_EQ(ok, i->tree != nullptr);
             }
             qv_island_delete(i);
             return ok;
         }},
        {"match result",
         [&] {
             qv_match_result_t* x = qv_match_result_create(4);
             qv_match_result_delete(x);
             return x != nullptr;
         }},
        {"sorted into a list",
         [&] {
             qv_match_list_t l{};
             // Taken on each run, because m is shared by several cases and the check is about the
             // change: one more reference if it was listed, none if it was refused.
             const uint32_t before = m->num_refs;
             const bool ok = qv_match_sort_into_list(m, &l) == 0;
             EXPECT_EQ(ok ? 1u : 0u, l.count);
             EXPECT_EQ(before + (ok ? 1 : 0), m->num_refs);
             // Drops the list's reference to m, without which the count would climb from run to
             // run.
             qv::match_list_clear(&l);
             return ok;
         }},
        {"traversal",
         [&] {
             int visits = 0;
             auto count = [](qv_subtemplate_leaf_t**, qv_subtemplate_leaf_t*, qv_alignment_t*, void* c) -> int {
                 ++*static_cast<int*>(c);
                 return 0;
             };
             const uint32_t rc = qv_subtemplate_tree_traverse(&walked.list.first->island->tree, count, &visits);
             // The chain A-B, B-C has three leaves. A completed walk must have visited all of
             // them, and an incomplete one must report 9.
             EXPECT_TRUE(rc == 0 ? visits == 3 : rc == 9);
             return rc == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long failures = fxtest::for_each_alloc_failure([&] {
            const bool made = c.made();
            const bool failed = fxtest::alloc_failed();
            // A subtemplate may come out although its identity alignment could not be made, so on
            // a failing run that case accepts either outcome. A run without a failure must succeed
            // in every case.
            if (!failed || !c.identity_may_fail) {
                EXPECT_EQ(!failed, made);
            }
        });
        // Zero failures would mean that the case never allocated and so tested nothing.
        EXPECT_GE(failures, 1);
    }
    qv_subtemplate_delete(s);
    qv_match_delete(m);
    // The shared alignment went through many failed constructors; a count above 1 would show a
    // reference kept on some error path.
    EXPECT_EQ(1u, a->num_refs);
    qv_alignment_delete(a);
}
