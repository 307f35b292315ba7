#!/usr/bin/env bash
# Measures how much of each reader of outside bytes the committed fuzz corpora reach:
# builds the fuzz targets with clang's source-based coverage, runs each target once
# over its corpus fuzz/corpus/<target>/ (-runs=0), merges its profile with llvm-profdata
# and prints the line coverage of the target's reader files from llvm-cov.
#   scripts/coverage.sh [build folder] [jobs]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/coverage}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
jobs=${2:-$(nproc)}
# ccache with a base folder compiles with paths relative to the build folder, which the
# coverage mapping then holds as <build>/<relative>/src/...; map them to the sources.
paths="$build_dir/$(realpath --relative-to="$build_dir" "$source_dir"),$source_dir"

# Reader files of each target, one per line: target, file, and optionally @regex to
# count only the functions whose (mangled) names match, for files that also hold code
# that reads no outside bytes, or @!regex to leave those functions out (code that only
# runs at compile time).
readers='
fuzz_byte_coder      src/core/Coders.cpp@CByteCoder
fuzz_chunk_archive   src/core/ChunkArchive.cpp
fuzz_core_records    src/core/VariableTable.cpp@CVariableTable|AsCName
fuzz_core_records    src/core/Waypoint.cpp
fuzz_core_records    src/core/ValueFade.cpp
fuzz_figures         src/figures/Figure.cpp@Load|Read
fuzz_figures         src/figures/Animation.cpp@SetData
fuzz_model_loader    src/figures/ModelLoader.cpp@ReadFigure|RemorphPart
fuzz_model_loader    src/figures/ModelInstance.cpp@AddPart|RemovePart|SetPartPositions|GetPartMesh|FindRange|Append|Erase
fuzz_ini_file        src/core/IniFile.cpp
fuzz_input_text      src/platform/CodePage.cpp
fuzz_input_text      src/platform/SdlInput.cpp@TranslateText
fuzz_input_text      src/platform/SystemQuery.cpp@ParseCpuFeatures|ParseAvailableMemory|ForEachField|HasWord|4Trim
fuzz_item_databases  src/items/SpellDatabase.cpp
fuzz_item_databases  src/items/ItemDatabase.cpp
fuzz_item_names      src/items/ItemManager.cpp@CreateItemByName|ParseItemName|SplitItemName
fuzz_item_names      src/items/TraderAssortment.cpp@Load
fuzz_lz              src/core/LzCodec.cpp@!PrefixLength|PrefixValue|MakeCodes|MakeMatchTable|MakePeriods
fuzz_map_list        src/world/MapList.cpp
fuzz_mmp_picture     src/render/MmpPicture.cpp@!Channel|AppendU32|ConvertCodeFor|MakeMmpHeader|AppendMmpHeader|BuildMmpPicture
fuzz_map_list        src/ui/TextManager.cpp@OpenEntry|CloseEntry|PeekWord|SkipLine|SkipToNextLine|ReadWords
fuzz_text_entry      src/ui/TextManager.cpp@OpenEntry|PeekWord|SkipLine|SkipToNextLine|ReadLine|ReadText|ReadWords|FindSection|MatchesKey|GetString|FormatItemName|NextChar|FindChar|Lower
fuzz_text_entry      src/core/TextFormat.cpp
fuzz_playback_pipe   src/net/NetPipe.cpp@CPlaybackPipe|RecordReceived
fuzz_playback_pipe   src/net/FileStream.cpp@OpenRead|4Read|GetSize|GetPosition
fuzz_reg_file        src/core/FileRegistry.cpp
fuzz_registry_text   src/platform/Registry.cpp@NormaliseRegistryText|ParseTree|ParseValueLine|ParseQuoted|ParseHex|HexDigitValue
fuzz_res_archive     src/core/ResourceArchive.cpp
fuzz_script_compile  src/script/ScriptLexer.cpp
fuzz_script_compile  src/script/ScriptCompiler.cpp
fuzz_tagged_block    src/core/TaggedBlock.cpp
fuzz_zone_exit       src/render/ZoneExit.cpp@Load
fuzz_script_state    src/script/ScriptSave.cpp
fuzz_script_state    src/script/ScriptEngine.cpp
fuzz_script_state    src/script/ScriptExecutor.cpp
fuzz_script_state    src/script/ScriptEvaluation.cpp
fuzz_script_state    src/script/ScriptEffects.cpp
fuzz_textures        src/render/Dib.cpp@Read
fuzz_terrain_map     src/render/TerrainFiles.cpp@ReadTerrainMap
fuzz_terrain_sector  src/render/TerrainFiles.cpp@ReadTerrainSector|STerrainSectorFile
fuzz_terrain_sector  src/render/Terrain.cpp@CTerrainSector|GetHeight|GetSurfaceAt|GetVertex|GetSector
fuzz_camera_files    src/render/CameraPath.cpp@ReadCameraPathRecords|PlayStep
fuzz_camera_files    src/render/CameraCommands.cpp@4Load|4Save|ShortcutFloats|SavedFloats
fuzz_link            src/net/NetPeer.cpp@ReadUpdate|TakeChunk|DrainPending|Acknowledge|ReadEntry|ReadObjectRef|MakeIncoming|ReleaseIncoming
fuzz_link            src/net/NetLink.cpp@OnUpdate|CountDamagedUpdate|OnDisconnect|Dispatch|OnGetInfo|OnLogin|OnAccepted|OnRejected|BoundAcceptRecords
fuzz_saves           src/game/SaveChunkFile.cpp@17ReadSaveChunkFile|ComputeSaveChecksum
fuzz_saves           src/game/Party.cpp@Read|LoadDirectory
fuzz_saves           src/game/HeroRecord.cpp@Read
fuzz_saves           src/game/Campaign.cpp@Load|ReadReferences|Serialize
fuzz_saves           src/game/CampTrader.cpp@Serialize
fuzz_game_message    src/net/SubPackets.cpp@ReadField|ReadRaw|RunsPastEnd
fuzz_game_message    src/net/GameMessage.cpp@ReadMessageBlock|Read|ExpandGameMessage
fuzz_game_message    src/net/DeltaCoder.cpp@Read|BeginRead|EndUpdate|Expand|HalfToFloat
fuzz_game_message    src/net/PlayerClient.cpp@ParseMessage
fuzz_game_message    src/net/PlayerServer.cpp@ParseMessage
fuzz_map_object      src/objects/MapObject.cpp@DecodeState|UnpackState|CMapObject4Load|FromBytes
fuzz_server_loop     src/net/ServerHandlers.cpp
fuzz_server_loop     src/world/WorldServerTick.cpp@Segment|AcceptPlayers|DisconnectPlayer
fuzz_tutorial_ini    src/ui/Interface3D.cpp@ParseTutorialPages|SplitWords|IsBlank
fuzz_tutorial_entry  src/ui/TutorialScreen.cpp@ReadTutorialEntry|TutorialPanelRect|TutorLines|TutorNumber|TutorKey|TutorIsBlank
fuzz_interface_state src/ui/Interface3D.cpp@LoadState
fuzz_scroll_text     src/ui/ScrollTextLayout.cpp
fuzz_rtf             src/ui/RtfReader.cpp
fuzz_rtf             src/ui/RtfLayout.cpp
fuzz_battle_state    src/ui/BattleScreen.cpp@ReadScreenState|BattleReadField
fuzz_quest_places    src/ui/ObjectivesScreen.cpp@ReadQuestPlaces
fuzz_global_map_positions src/ui/GlobalMapRoute.cpp@GmapNumber|GmapReadPoint|MapSectionKey|ReadZoneMapPosition|ReadQuestMapPosition
fuzz_save_info       src/ui/SaveLoadScreen.cpp@ReadInfo
fuzz_addrbook        src/ui/ConnectScreen.cpp@ReadBytes
fuzz_addrbook        src/net/ServerBrowser.cpp@CNetAddressBook9Serialize
fuzz_briefing_entry  src/ui/BriefingEntry.cpp
fuzz_console_command src/ui/ConsoleCommands.cpp
fuzz_console_command src/ui/ConsoleStream.cpp@CConsoleStreamBuf|Record
fuzz_credits_script  src/ui/CreditsScreen.cpp@ParseCreditsScript|CreditsNumber|CreditsWord
fuzz_interface_commands src/ui/MessageLog.cpp@WrapText|SplitColourRuns
fuzz_interface_commands src/ui/Interface3D.cpp@ExecuteInterfaceCommand|NotifyQuestChanged|GetSystemMessage
fuzz_acks_database   src/audio/AcksDatabase.cpp@LoadImage|Serialize|EntryList|SetLists|IndexSets|RebuildIndexes|Find
fuzz_animation_database src/objects/AnimationDatabase.cpp
fuzz_ai_graph        src/ai/AIPathSearch.cpp@Load
fuzz_ai_map          src/ai/AIMap.cpp@LoadFrom|Read|FinishLoad
fuzz_client_loop     src/net/ClientHandlers.cpp
fuzz_client_loop     src/net/PlayerClient.cpp@Parse
fuzz_effects         src/effects/Effect.cpp@Decode|ReadExactly|FinishRead|Load
fuzz_effects         src/effects/EffectSource.cpp@Read|Load
fuzz_effects         src/effects/EffectSound.cpp@Read|Load
fuzz_effects         src/effects/EffectLightning.cpp@Read|Load
fuzz_effects         src/effects/EffectMissile.cpp@Read|Load
fuzz_effects         src/effects/EffectSight.cpp@Read|Load
fuzz_effects         src/effects/EffectTornado.cpp@Read|Load
fuzz_exchange_items  src/net/ItemExchange.cpp@ReadExchangeItem|RebuildExchangeSide
fuzz_file_chunks     src/net/GameLinkQuests.cpp@OnFileInfo|OnFileChunk|DropFileRequests|CompleteFile
fuzz_game_link       src/net/GamePackets.cpp@Read|FailCursor
fuzz_game_packets    src/net/GamePackets.cpp@Read|FailCursor
fuzz_game_rules      src/ai/GameRules.cpp@Load|ReadAll
fuzz_keyboard_ini    src/ui/KeyBindings.cpp@ParseKeyBindings|FindKeyRecordByName|FindActionByName
fuzz_levers_table    src/objects/LeverTable.cpp@LoadImage|ReadRecords|Serialize|RebuildIndex|Find
fuzz_lightning_profiles src/effects/Lightning.cpp@ReadProfiles
fuzz_map_object_kinds src/objects/MapObjectKinds.cpp@Load|DecodeState|UnpackState
fuzz_master_list     src/net/MasterServer.cpp@ReadMasterList|Read
fuzz_mob_file        src/objects/MobFile.cpp@Read
fuzz_move_command    src/ai/MoveCommand.cpp@Read|Load
fuzz_move_command    src/ai/UnitMover.cpp@Load
fuzz_movie_file      src/platform/FfmpegMovie.cpp
fuzz_music_stream    src/platform/StreamCodec.cpp
fuzz_net_driver      src/net/NetDriver.cpp@Pump|Receive|HasMessage|MessageCount|AppendInput
fuzz_prints          src/effects/PrintsDatabase.cpp@LoadImage|Serialize|At
fuzz_prints          src/effects/Prints.cpp@Load
fuzz_quests          src/game/QuestDatabase.cpp@LoadImage|Read|Serialize|RebuildIndex|Trim|LeadingNumber|AddPlace
fuzz_scenario        src/game/GameFlowSaves.cpp@ReadScenarioPayload
fuzz_scenario        src/game/Campaign.cpp@Load|ReadReferences|Serialize
fuzz_scene_file      src/figures/SceneFile.cpp
fuzz_scene_file      src/objects/FakeUnit.cpp@ImportSceneContents
fuzz_sequenced_channel src/net/SequencedDriver.cpp@CSequencedChannel|Pump
fuzz_settings        src/core/WinRegistry.cpp@Get|UnpackWords|S32|Create|Close|OpenSubKey|CScopedKey
fuzz_settings        src/app/Settings.cpp@LoadSettings|CLoader|CRegistryAccess[0-9]+Get|VisitSettings.*CLoader|ParseLeadingInt|TruncateToWord
fuzz_sound_samples   src/audio/SampleFile.cpp@Parse|Decode
fuzz_spell_cast      src/items/SpellCast.cpp@Load
fuzz_unit_databases  src/units/UnitDatabase.cpp@LoadImage|Read|Serialize
fuzz_unit_looks      src/units/UnitLookRegistry.cpp@Read
fuzz_unit_rules      src/units/UnitStats.cpp@ReadRaw|FromBytes
fuzz_unit_rules      src/objects/MapObject.cpp@CMapObjectServer4Load
fuzz_unit_save       src/units/UnitServerSave.cpp@Load
fuzz_unit_save       src/objects/Unit.cpp@CUnit4Load
fuzz_unit_save       src/ai/AlarmState.cpp@Load
fuzz_unit_save       src/ai/AttackOptions.cpp@Load
fuzz_unit_save       src/ai/Motivation.cpp@Load
fuzz_unit_save       src/ai/Motivations.cpp@Load
fuzz_unit_save       src/ai/UnitLogic.cpp@Load
fuzz_unit_save       src/ai/SenseSystem.cpp@CUnitPerception4Load
fuzz_visibility_mask src/ai/SenseSystem.cpp@CVisibilityMask4Load
fuzz_zone_graph      src/world/WorldServerZone.cpp@LoadAIGraph
fuzz_zone_state      src/world/WorldServerSave.cpp@Load
'

# Flags from CFLAGS and CXXFLAGS are kept.
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEMBRITH_TESTS=OFF -DZEMBRITH_FUZZ=ON -DCMAKE_C_FLAGS="$flags ${CFLAGS:-}" \
  -DCMAKE_CXX_FLAGS="$flags ${CXXFLAGS:-}" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build_dir" --target fuzz_targets -j "$jobs"

# Lines of code and lines run in one source file, optionally only within (or only
# outside) the functions whose names match the regex: the whole-file view gives the
# counts (lambdas and nested code included), the per-function view the line numbers.
count_lines() {
  local binary=$1 profile=$2 file=$3 regex=$4
  local listed="" exclude=0
  if [ -n "$regex" ]; then
    if [ "${regex:0:1}" = "!" ]; then
      exclude=1
      regex=${regex:1}
    fi
    listed=$(llvm-cov show "$binary" -instr-profile="$profile" -use-color=false -path-equivalence="$paths" \
      -name-regex="$regex" "$file" |
      awk -F'|' '/^ *[0-9]+\|/ { gsub(/ /, "", $1); print $1 }' | sort -un | tr '\n' ' ')
    if [ -z "$listed" ] && [ $exclude = 0 ]; then
      echo "0 0"
      return
    fi
  fi
  llvm-cov show "$binary" -instr-profile="$profile" -use-color=false -path-equivalence="$paths" \
    -show-instantiations=false "$file" |
    awk -F'|' -v listed="$listed" -v filter="${regex:+1}" -v exclude=$exclude '
      BEGIN { n = split(listed, list, " "); for (i = 1; i <= n; ++i) inside[list[i]] = 1 }
      /^ *[0-9]+\|/ {
        line = $1; gsub(/ /, "", line); count = $2; gsub(/ /, "", count)
        if (count == "") next
        if (filter && exclude == (line in inside)) next
        ++code; if (count != "0") ++run
      }
      END { printf "%d %d\n", code, run }'
}

profiles="$build_dir/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
printf '%-20s %-40s %7s %7s %8s\n' target "reader file" lines run cover
status=0
for binary in "$build_dir"/fuzz/fuzz_*; do
  [ -f "$binary" ] && [ -x "$binary" ] || continue
  name=$(basename "$binary")
  corpus="$source_dir/fuzz/corpus/$name"
  [ -d "$corpus" ] || corpus=$empty
  # Runs from the scratch folder, so that nothing a target writes lands in the tree.
  if ! (cd "$empty" && LLVM_PROFILE_FILE="$profiles/$name.profraw" "$binary" -runs=0 -rss_limit_mb=2048 \
    "$corpus" >"$profiles/$name.log" 2>&1); then
    echo "$name: a corpus input fails; see $profiles/$name.log" >&2
    status=1
  fi
  llvm-profdata merge -sparse "$profiles/$name.profraw" -o "$profiles/$name.profdata"
  listed=0
  while read -r target entry; do
    [ "$target" = "$name" ] || continue
    listed=1
    file=${entry%%@*}
    regex=""
    [ "$entry" = "$file" ] || regex=${entry#*@}
    read -r code run < <(count_lines "$binary" "$profiles/$name.profdata" "$source_dir/$file" "$regex")
    label=$file
    [ -z "$regex" ] || label="$file (part)"
    cover=$(awk -v c="$code" -v r="$run" 'BEGIN { printf "%.1f%%", c ? 100 * r / c : 0 }')
    printf '%-20s %-40s %7d %7d %8s\n' "$name" "$label" "$code" "$run" "$cover"
  done <<<"$readers"
  [ $listed = 1 ] || printf '%-20s %-40s\n' "$name" "(no reader files listed in scripts/coverage.sh)"
done
echo "Profiles and run logs: $profiles"
exit $status
