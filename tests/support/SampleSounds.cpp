#include "support/SampleSounds.h"

#include <cmath>
#include <string>
#include <vector>

#include "support/ResWriter.h"
#include "support/SampleWeather.h"
#include "support/WaveWriter.h"

namespace {

CAckEntry Ack(const char* sound, const char* key, const char* text) {
    CAckEntry entry;
    entry.chance = 100;
    entry.sound = sound;
    entry.phraseKey = key;
    entry.phraseText = text;
    return entry;
}

// A tone with a slow swell, so that a loop of it is heard as one.
std::vector<int16_t> Swell(double frequency, size_t count) {
    std::vector<int16_t> samples = ToneSamples(22050, frequency, 6000, count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(samples[i] *
                                          (0.6 + 0.4 * std::sin(3.14159 * static_cast<double>(i) / count)));
    return samples;
}

} // namespace

CAcksDatabase SampleAcks() {
    CAcksDatabase acks;
    CUnitAckSet hero;
    hero.name = "Hero";
    for (uint32_t code = 0; code <= 5; ++code) hero.lists[code] = {Ack("hero\\yes1.wav", "hero_yes", "Yes.")};
    hero.lists[39] = hero.lists[0];
    CUnitAckSet guard;
    guard.name = "Guard";
    guard.lists[0] = {Ack("guard\\halt1.wav", "guard_halt", "Halt!")};
    // The fisher's one say, which the start zone's script asks for by its key.
    CUnitAckSet fisher;
    fisher.name = "Fisher";
    fisher.lists[CUnitAckSet::kNamedCode] = {
        Ack("fisher\\way1.wav", "fisher_way", "The way on is west along the shore.")};
    CAlertAckSet alert;
    alert.name = "hero";
    alert.lists[0] = {Ack("guard\\halt1.wav", "guard_halt", "Halt!")};
    acks.m_unitSets = {hero, guard, fisher};
    acks.m_alertSets = {alert};
    return acks;
}

void WriteSampleSounds(const std::filesystem::path& archive) {
    CResWriter sounds;
    sounds.Add("nature\\fire\\small.wav", MakeImaAdpcmWave(22050, 1, 512, Swell(180, 22050)));
    sounds.Add("nature\\gate.wav", MakeImaAdpcmWave(22050, 1, 512, Swell(90, 11025)));
    sounds.Add("hero\\yes1.wav", MakePcmWave(22050, 1, 16, Swell(330, 6615)));
    sounds.Add("guard\\halt1.wav", MakePcmWave(22050, 1, 16, Swell(250, 6615)));
    sounds.Add("fisher\\way1.wav", MakePcmWave(22050, 1, 16, Swell(200, 11025)));
    sounds.Add("nature\\rain\\circle.wav", SampleRainLoop());
    // The battle screen's side panels: a button's click, a weapon drawn, a spell that finds no target.
    sounds.Add("buttons\\battle\\click.wav", MakePcmWave(22050, 1, 16, Swell(880, 1100)));
    sounds.Add("buttons\\battle\\weapon.wav", MakePcmWave(22050, 1, 16, Swell(440, 2205)));
    sounds.Add("buttons\\battle\\nomagic.wav", MakePcmWave(22050, 1, 16, Swell(150, 4410)));
    // The escape menu opening, and the save and load screen's selection, deletion and box answers.
    sounds.Add("buttons\\menu\\shift.wav", MakePcmWave(22050, 1, 16, Swell(200, 6615)));
    // The main menu: a hovered button's stone grinding, a pressed button.
    sounds.Add("buttons\\menu\\stone.wav", MakePcmWave(22050, 1, 16, Swell(70, 6615)));
    sounds.Add("buttons\\menu\\ok.wav", MakePcmWave(22050, 1, 16, Swell(600, 2205)));
    sounds.Add("buttons\\save\\select.wav", MakePcmWave(22050, 1, 16, Swell(660, 1100)));
    sounds.Add("buttons\\save\\delete.wav", MakePcmWave(22050, 1, 16, Swell(120, 4410)));
    sounds.Add("buttons\\messbox\\ok.wav", MakePcmWave(22050, 1, 16, Swell(520, 2205)));
    sounds.Add("buttons\\messbox\\cancel.wav", MakePcmWave(22050, 1, 16, Swell(260, 2205)));
    // The fallen party's end of game, before its box.
    sounds.Add("buttons\\gameover.wav", MakePcmWave(22050, 1, 16, Swell(110, 13230)));
    sounds.WriteTo(archive);
}
