/*
 * Compiles short script texts into call records and checks where each argument lands: as a literal
 * in a typed slot, as a binding to a variable, or as a nested call that fills the slot at run
 * time. The stream tests then save calls, lists and definitions and compare them with bytes put
 * together by hand. Loop bodies and script blocks are written as list ids, so a load needs the
 * engine that owns those lists. The last tests feed damaged bytes and expect the load result and
 * the stream state to report the refusal together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptTestObjects.h"
#include "core/Stream.h"
#include "script/Script.h"

namespace {

TEST(ScriptRecordsTest, AddOfAGlobalAndANumberBindsOneGlobal) {
    CScript engine;
    std::string text = "GlobalVars(x:float, y:float)\nScript S()(if(Add(y, 1)) then())";
    ASSERT_EQ(engine.CompileText(text, 1), 1) << engine.GetLastError().Text;
    const SSCCmd& call = engine.Scripts.at(0).Blocks.at(0).Conditions->Calls.at(0);
    EXPECT_EQ(call.Id, 73);
    // Slot 0 belongs to y and keeps the placeholder 0 because its value comes from the binding;
    // only the literal 1 is stored here.
    EXPECT_EQ(call.FloatArgs, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_TRUE(call.StringArgs.empty());
    EXPECT_TRUE(call.ObjectArgs.empty());
    EXPECT_TRUE(call.LocalBindings.empty());
    ASSERT_EQ(call.GlobalBindings.size(), 1u);
    // A binding is kind, slot, variable index. Kind 1 is float, slot 0 is the first argument, and
    // index 1 is y, the second float global after x.
    EXPECT_EQ(call.GlobalBindings[0], (SSCBinding{1, 0, 1}));
    EXPECT_EQ(call.Body, nullptr);
}

TEST(ScriptRecordsTest, CallsKeepSlotsBindingsAndNestedCalls) {
    CScript engine;
    std::string text =
        "GlobalVars(it:object, all:group, name:string)\n"
        "Script S(u:object, n:float)(if() then(\n"
        "CastSpellUnit(name, n, Random(4), u)\n"
        "CastSpellPoint(\"fire ball\", GetX(GetLeader()), 2, -1.5, GroupSize(GroupAdd(all, all)))\n"
        "For(it, all)(IsNight = 1)\n"
        "it = GetLeader()))";
    // IsNight is a function: assigning to it is no assignment, so the text fails.
    EXPECT_EQ(engine.CompileText(text, 1), 0);
    EXPECT_EQ(engine.GetLastError().Code, 3);

    // The engine is cleared so that the second text starts from nothing and its script is found at
    // index 0.
    engine.Clear();
    text = "GlobalVars(it:object, all:group, name:string)\n"
           "Script S(u:object, n:float)(if() then(\n"
           "CastSpellUnit(name, n, Random(4), u)\n"
           "CastSpellPoint(\"fire ball\", GetX(GetLeader()), 2, -1.5, GroupSize(GroupAdd(all, all)))\n"
           "it = GetLeader()))";
    ASSERT_EQ(engine.CompileText(text, 1), 1) << engine.GetLastError().Text;
    const auto& calls = engine.Scripts.at(0).Blocks.at(0).Commands->Calls;
    ASSERT_EQ(calls.size(), 3u);

    const SSCCmd& unit = calls[0]; // "sffo"
    EXPECT_EQ(unit.Id, 169);
    EXPECT_EQ(unit.FloatArgs.size(), 2u);
    EXPECT_EQ(unit.StringArgs.size(), 1u);
    EXPECT_EQ(unit.ObjectArgs.size(), 1u);
    // Kind 2 is string. Slots and variable indices count per type, so name is string global 0
    // although it is declared third.
    EXPECT_EQ(unit.GlobalBindings, (std::vector<SSCBinding>{{2, 0, 0}}));
    // The parameters n and u both have index 0, each being the first of its own type; n fills
    // float slot 0 and u object slot 0.
    EXPECT_EQ(unit.LocalBindings, (std::vector<SSCBinding>{{1, 0, 0}, {3, 0, 0}}));
    ASSERT_EQ(unit.NestedCalls.size(), 1u);
    EXPECT_EQ(unit.NestedCalls[0].Kind, 1);
    // Random(4) is the second float of "sffo", after n, and so fills float slot 1.
    EXPECT_EQ(unit.NestedCalls[0].Slot, 1);
    EXPECT_EQ(unit.NestedCalls[0].Call->Id, 95);
    EXPECT_EQ(unit.NestedCalls[0].Call->FloatArgs, (std::vector<float>{4}));

    const SSCCmd& point = calls[1]; // "sffff"
    EXPECT_EQ(point.StringArgs, (std::vector<std::string>{"fire ball"}));
    // Slots 0 and 3 hold 0 as placeholders for GetX and GroupSize; the literals 2 and -1.5 sit
    // between them.
    EXPECT_EQ(point.FloatArgs, (std::vector<float>{0, 2, -1.5f, 0}));
    ASSERT_EQ(point.NestedCalls.size(), 2u);
    EXPECT_EQ(point.NestedCalls[0].Slot, 0);
    // GetLeader yields an object, so it is nested in GetX with kind 3.
    EXPECT_EQ(point.NestedCalls[0].Call->NestedCalls.at(0).Kind, 3);
    EXPECT_TRUE(point.NestedCalls[0].Call->NestedCalls[0].Call->ObjectArgs.empty());
    EXPECT_EQ(point.NestedCalls[1].Slot, 3);
    const SSCCmd& groupAdd = *point.NestedCalls[1].Call->NestedCalls.at(0).Call;
    // Both arguments name the same group global, which gives two bindings of kind 4 that differ
    // only in their slot.
    EXPECT_EQ(groupAdd.GlobalBindings, (std::vector<SSCBinding>{{4, 0, 0}, {4, 1, 0}}));

    const SSCCmd& assign = calls[2];
    EXPECT_EQ(assign.Id, 120);
    // The first float is the index of the assigned global, here 0 for it. The value is an object
    // and comes from the nested call in object slot 0.
    EXPECT_EQ(assign.FloatArgs, (std::vector<float>{0, 2}));
    EXPECT_EQ(assign.ObjectArgs.size(), 1u);
    EXPECT_EQ(assign.NestedCalls.at(0).Kind, 3);
    EXPECT_EQ(assign.NestedCalls.at(0).Slot, 0);

    // Copies are deep: the nested calls are new records.
    SSCCmd copy = unit;
    EXPECT_NE(copy.NestedCalls[0].Call.get(), unit.NestedCalls[0].Call.get());
    EXPECT_EQ(copy.NestedCalls[0].Call->Id, 95);
}

// A call of GodMode with one nested call, a local and a global binding, by hand.
SSCCmd HandCall(SSCCmdList* body) {
    SSCCmd call;
    call.Id = 151;
    call.FloatArgs = {0.5f, 0};
    call.StringArgs = {"ab"};
    call.ObjectArgs = {nullptr};
    call.GroupArgs = {nullptr, nullptr};
    call.LocalBindings = {{3, 0, 2}};
    call.GlobalBindings = {{4, 1, 7}};
    auto nested = std::make_unique<SSCCmd>();
    nested->Id = 162;
    // Kind 1 and slot 1 point at the second float, which exists because FloatArgs has two entries;
    // a load refuses a nested call outside the slots.
    call.NestedCalls.emplace_back(1, 1, std::move(nested));
    call.Body = body;
    return call;
}

// Appends the stream form of HandCall: id, counted floats, counted strings, the two slot counts
// for objects and groups, local bindings, global bindings, nested calls and last the body's list
// id. The two sides must be changed together.
CBytes& HandCallBytes(CBytes& bytes, int32_t body) {
    // Object and group slots are written as bare counts, 1 and 2 here; their pointers never reach
    // the stream.
    bytes.I32(151).I32(2).F32(0.5f).F32(0).I32(1).Str("ab").I32(1).I32(2);
    bytes.I32(1).I32(3).I32(0).I32(2).I32(1).I32(4).I32(1).I32(7);
    bytes.I32(1).I32(1).I32(1);
    // The nested call is empty: seven zero counts after its id, then -1 for no body.
    bytes.I32(162).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(-1);
    return bytes.I32(body);
}

TEST(ScriptRecordsTest, CallAndListStreamFormsAreByteExact) {
    CScript engine;
    // Lists are numbered from 1 in order of creation, so body gets id 1 and list gets id 2. The
    // expected bytes below rely on this order.
    SSCCmdList* body = engine.NewScriptList();
    SSCCmdList* list = engine.NewScriptList();
    list->Calls.push_back(HandCall(body));
    list->Calls.push_back(HandCall(nullptr));

    CMemoryStream stream;
    list->Save(stream);
    CBytes expected;
    // A list starts with its own id, 2, and then the number of its calls, also 2.
    expected.I32(2).I32(2);
    HandCallBytes(expected, 1);
    HandCallBytes(expected, -1);
    ASSERT_EQ(stream.ToVector(), expected.Get());

    stream.Seek(0);
    SSCCmdList loaded;
    // The engine is passed in because body id 1 is looked up among its lists; the loaded call then
    // points to the same body, not to a copy.
    ASSERT_TRUE(loaded.Load(stream, engine));
    EXPECT_EQ(loaded.Id, 2);
    ASSERT_EQ(loaded.Calls.size(), 2u);
    EXPECT_EQ(loaded.Calls[0].Body, body);
    EXPECT_EQ(loaded.Calls[1].Body, nullptr);
    EXPECT_EQ(loaded.Calls[0].GroupArgs, (std::vector<CObjectGroup*>{nullptr, nullptr}));
    CMemoryStream again;
    loaded.Save(again);
    EXPECT_EQ(again.ToVector(), expected.Get());
}

TEST(ScriptRecordsTest, ForBodyComesBackByItsListId) {
    CScript engine;
    std::string text =
        "GlobalVars(it:object, all:group)\nWorldScript(Sleep(1) ForIf(it, all, IsAlive(it))(KillUnit(it)))";
    ASSERT_EQ(engine.CompileText(text, 1), 1) << engine.GetLastError().Text;
    // Sleep is call 0 of the world list, so the loop is call 1.
    const SSCCmd& loop = engine.WorldLists.at(0)->Calls.at(1);
    ASSERT_NE(loop.Body, nullptr);
    CMemoryStream stream;
    engine.WorldLists[0]->Save(stream);
    stream.Seek(0);
    SSCCmdList loaded;
    ASSERT_TRUE(loaded.Load(stream, engine));
    EXPECT_EQ(loaded.Id, engine.WorldLists[0]->Id);
    // The pointers must be equal, as the body stays with the engine and the stream carries just
    // its id.
    EXPECT_EQ(loaded.Calls.at(1).Body, loop.Body);
    EXPECT_EQ(loaded.Calls[1].Body->Calls.at(0).Id, 53);
}

TEST(ScriptRecordsTest, DefinitionStreamFormIsByteExact) {
    CScript engine;
    std::string text =
        "DeclareScript Only(a:float, t:string)\nScript Full(u:object)(if() then() if(IsNight()) then())";
    ASSERT_EQ(engine.CompileText(text, 1), 1) << engine.GetLastError().Text;

    CMemoryStream declared;
    engine.Scripts.at(0).Save(declared);
    CBytes declaredBytes;
    declaredBytes.I32(0).Str("Only").Str("fs").I32(0); // killed, name, signature, no blocks
    declaredBytes.I32(1).F32(0).Str("a");              // floats
    declaredBytes.I32(1).Str("").Str("t");             // strings
    declaredBytes.I32(0).I32(0);                       // objects, groups
    EXPECT_EQ(declared.ToVector(), declaredBytes.Get());

    CMemoryStream full;
    engine.Scripts.at(1).Save(full);
    CBytes fullBytes;
    fullBytes.I32(0).Str("Full").Str("o");
    // Each block is written as its condition list and then its command list, so block 0 has the
    // ids 1 and 2 and block 1 has 3 and 4.
    fullBytes.I32(2).I32(1).I32(2).I32(3).I32(4); // two blocks by their list ids
    // No floats, no strings, one object written as key -1 because it is null, followed by its
    // name, and no groups.
    fullBytes.I32(0).I32(0).I32(1).I32(-1).Str("u").I32(0);
    EXPECT_EQ(full.ToVector(), fullBytes.Get());

    full.Seek(0);
    CScriptDefinition loaded;
    ASSERT_TRUE(loaded.Load(full, engine, nullptr));
    EXPECT_EQ(loaded.Name, "Full");
    ASSERT_EQ(loaded.Blocks.size(), 2u);
    // Ids start at 1 and the vector at 0: block 1 has condition list 3, which is entry 2.
    EXPECT_EQ(loaded.Blocks[1].Conditions, engine.ScriptLists[2].get());
    EXPECT_EQ(loaded.Params.ObjectNames, (std::vector<std::string>{"u"}));

    declared.Seek(0);
    // The definition still holds the two blocks of Full, so this load also shows that old contents
    // are replaced and not added to.
    ASSERT_TRUE(loaded.Load(declared, engine, nullptr));
    EXPECT_TRUE(loaded.Blocks.empty());
    EXPECT_EQ(loaded.Signature, "fs");
}

TEST(ScriptRecordsTest, DamagedCallsAreRefused) {
    CScript engine;
    // The valid call: two float slots, one string, one object, no groups.
    const auto head = [](CBytes bytes) {
        // The chain yields a reference to the parameter, but the lambda's deduced return type is a
        // plain CBytes, so the caller gets a copy that outlives the call.
        return bytes.I32(151).I32(2).F32(0).F32(0).I32(1).Str("s").I32(1).I32(0);
    };
    struct SCase {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"valid", head(CBytes()).I32(1).I32(3).I32(0).I32(0).I32(0).I32(0).I32(-1).Get(), true},
        {"float count beyond the data", CBytes().I32(1).I32(1000).F32(0).Get(), false},
        {"string count beyond the data", CBytes().I32(1).I32(0).I32(50).Str("a").Get(), false},
        {"huge object slot count", CBytes().I32(1).I32(0).I32(0).I32(0x7FFFFFFF).I32(0).Get(), false},
        {"binding kind 0", head(CBytes()).I32(1).I32(0).I32(0).I32(0).I32(0).I32(0).I32(-1).Get(), false},
        {"binding kind 5", head(CBytes()).I32(1).I32(5).I32(0).I32(0).I32(0).I32(0).I32(-1).Get(), false},
        {"binding slot outside", head(CBytes()).I32(0).I32(1).I32(1).I32(2).I32(0).I32(0).I32(-1).Get(),
         false},
        {"group binding without group slots",
         head(CBytes()).I32(1).I32(4).I32(0).I32(0).I32(0).I32(0).I32(-1).Get(), false},
        {"negative binding slot", head(CBytes()).I32(1).I32(1).I32(-1).I32(0).I32(0).I32(0).I32(-1).Get(),
         false},
        {"nested call count beyond the data", head(CBytes()).I32(0).I32(0).I32(3).I32(1).I32(0).Get(), false},
        {"nested call outside the slots",
         head(CBytes())
             .I32(0)
             .I32(0)
             .I32(1)
             .I32(2)
             .I32(1)
             .I32(1)
             .I32(0)
             .I32(0)
             .I32(0)
             .I32(0)
             .I32(0)
             .I32(0)
             .I32(0)
             .I32(-1)
             .I32(-1)
             .Get(),
         false},
        {"cut before the body id", head(CBytes()).I32(0).I32(0).I32(0).Get(), false},
    };
    // Each case starts with a new stream and call, so no failure carries over. As an example, the
    // nested call outside the slots asks for kind 2, slot 1, while the head has a single string in
    // slot 0.
    for (const SCase& c : cases) {
        CMemoryStream stream(c.bytes);
        SSCCmd call;
        EXPECT_EQ(call.Load(stream, engine), c.ok) << c.name;
        EXPECT_EQ(stream.IsOk(), c.ok) << c.name;
    }
    // The list has id 1 and promises 100 calls, but only four more bytes follow.
    CMemoryStream list(CBytes().I32(1).I32(100).I32(0).Get());
    SSCCmdList loaded;
    EXPECT_FALSE(loaded.Load(list, engine));
    EXPECT_FALSE(list.IsOk());
}

TEST(ScriptRecordsTest, DeeplyNestedStreamCallsAreRefused) {
    CBytes bytes;
    // Each round writes one call up to the kind and slot of its nested call, so the next round's
    // bytes are that nested call: 400 levels, each inside the one before.
    for (int i = 0; i < 400; ++i)
        bytes.I32(77).I32(1).F32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(1).I32(1).I32(0);
    CMemoryStream stream(bytes.Get());
    CScript engine;
    SSCCmd call;
    EXPECT_FALSE(call.Load(stream, engine));
    EXPECT_FALSE(stream.IsOk());
}

} // namespace
