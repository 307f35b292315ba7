#pragma once

class CResWriter;

// The camp screen's pictures, each 256 x 256 with its parts as flat shapes where the
// screen cuts them: "campinfo" (buttons, arrows, name plate, the slot view's frame),
// "campslots" (cell backgrounds), "modifiers2" (rune glyphs), the inventory strips
// "Inventory01" and "Inventory02", the paper doll's quarters "camp1".."camp4", and the
// sample hero's body skin "heroskin_00" that its camp model wears.
void AddSampleCampPictures(CResWriter& textures);

// The camp's texts: mode titles, action lines, the tips of its buttons, the camp help
// entries and the message for a party without a human hero.
void AddSampleCampTexts(CResWriter& texts);
