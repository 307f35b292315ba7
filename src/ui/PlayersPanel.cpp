/*
 * Keeps a row of faces for the players of a network game and turns clicks on them into exchange
 * offers or kick and ban commands. Refresh copies the client link's players into m_players and
 * adds one face and one zone for each; Update then writes the status and exchange texts for the
 * same list. The mouse handlers get a zone index from ZoneAt and use it directly as an index into
 * m_players, so the three must be built in step. Figures, zones and textures are thrown away and
 * made anew on each Refresh.
 */
#include "ui/PlayersPanel.h"

#include <numbers>

#include "core/RefCounting.h"
#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "platform/GfxDevice.h"
#include "ui/ConversationScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MouseCursor.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"

namespace {

// The order matters: Update uses a player state of 0 to 2 directly as an index here, and the
// constants below name the other three places. The count must match the six strings of m_texts.
constexpr const char* kPlayersTextKeys[] = {"lmp_status_zone",    "lmp_status_base",   "lmp_status_camp",
                                            "lmp_status_connect", "lmp_exch_we_offer", "lmp_exch_they_offer"};
constexpr size_t kPlayersTextConnecting = 3;
constexpr size_t kPlayersTextWeOffer = 4;
constexpr size_t kPlayersTextTheyOffer = 5;
// One texture holds a two by two block of 128 pixel pictures.
constexpr uint32_t kPlayersTextureSize = 256;
constexpr int32_t kPlayersTextureKind = 32;
constexpr int32_t kPlayersPictureSize = 128;
constexpr float kPlayersFaceDepth = 7.0f;
constexpr float kPlayersFaceY = 32.0f;
constexpr float kPlayersFaceScale = 0.3f;
// A little over a half turn about x: the face looks out of the screen, tipped forward.
constexpr float kPlayersFaceTurn = 1.05f * std::numbers::pi_v<float>;
constexpr int32_t kPlayersFaceBottom = 80;
constexpr int32_t kPlayersQuadBottom = 60;
constexpr uint32_t kPlayersTextColour = 0xFFFFFF;
constexpr int32_t kPlayersCursorDefault = 0;

// Any other model gives an empty letter, so its picture name is just "face" and the two digits of
// the skin.
std::string PlayersFaceLetter(std::string_view model) {
    if (model == "unhuma") return "m";
    if (model == "unhufe") return "f";
    return {};
}

// Null when there is no owner or when the top screen is of another class; the callers then act as
// if no kick or ban were being picked.
CConversationScreen* PlayersTopScreen(CInterface3D* owner) {
    return owner ? dynamic_cast<CConversationScreen*>(owner->GetTopScreen()) : nullptr;
}

// The player of the own offer's partner, or null without an own offer.
const CPlayerInfoPacket* PlayersOfferPartner(const CGameClientLink& link) {
    const CExchangeOfferPacket* own = link.GetOwnOffer();
    return own ? own->partner.Get() : nullptr;
}

} // namespace

CPlayersPanel::CPlayersPanel(CInterface3D* owner) : CInterfaceElement(owner) {
    m_rect = {464, 0, 800, 160};
    // The strip is 30 pixels high, room for two text lines of 15. Its left edge plus
    // kFirstTextColumn, 464 + 280, gives 744, the x of the first face.
    AddSurface(
        CInterfaceSurface::ConstructFromRect(*owner, {464, 75, 800, 105}, CInterfaceSurface::kOverlay));
    CTextManager* texts = GetGameFlow().GetTextManager();
    for (size_t i = 0; i < m_texts.size(); ++i) {
        // The key itself goes in first, so that without a text manager there is still something to
        // draw.
        m_texts[i] = kPlayersTextKeys[i];
        if (texts) texts->GetString(kPlayersTextKeys[i], m_texts[i]);
    }
}

CPlayersPanel::~CPlayersPanel() {
    m_players.clear();
}

// The old content is removed before the link is looked at, so a missing link, a missing own record
// or a negative own state leaves the panel empty.
void CPlayersPanel::Refresh() {
    RemoveAllFigures();
    RemoveAllZones();
    RemoveAllTextures();
    m_faceTextures.clear();
    m_faceCount = 0;
    m_players.clear();

    CGameClientLink* link = GetGameClientLink();
    if (!link) return;
    const CPlayerInfoPacket* own = link->GetOwnPlayerInfo();
    if (!own || own->state < 0) return;
    std::vector<CCountedPtr<CPlayerInfoPacket>> ordered;
    for (const CCountedPtr<CPlayerInfoPacket>& record : link->GetPlayers()) {
        if (!record) continue;
        // The own record goes to the front because index 0 is the rightmost place; the others keep
        // the order of the link's list.
        if (record.Get() == own)
            ordered.insert(ordered.begin(), record);
        else
            ordered.push_back(record);
    }

    // Only the players that get a face are listed: face i, its zone and its texts are
    // those of player i.
    const CUnitDatabase& units = GetUnitDatabase();
    for (const CCountedPtr<CPlayerInfoPacket>& record : ordered) {
        const CUnitPrototype* prototype = units.FindPrototype(record->character);
        if (!prototype) {
            // Told once per player and hero while the panel lives: the list is rebuilt often.
            if (m_toldUnknown.insert(record->name + '\n' + record->character).second)
                WarningPrint("The player \"%s\" plays the hero \"%s\", which the units database does not "
                             "hold; the player is shown without a face.\n",
                             record->name.c_str(), record->character.c_str());
            continue;
        }
        m_players.push_back(record);
        const std::string& model = prototype->modelName;
        // For the model "unhuma" with hair 0 and skin 3 the figure is "infaunhumame1face" and the
        // picture "facem03".
        const std::string figure =
            FormatChecked("infa%s%s%dface", {model, std::string_view("me"), int64_t{prototype->hair} + 1});
        const std::string picture =
            FormatChecked("face%s%02d", {PlayersFaceLetter(model), int64_t{prototype->skin}});
        AddFace(figure, picture);
        // AddFace adds its zone last, so the last zone is the one of the player just pushed.
        GetZone(GetZoneCount() - 1)->SetTooltipText(record->name, 1, 0);
    }
}

// Places face k, counted from the right: face 0 starts at x 744, face 2 at 744 - 112 = 632.
// Pictures fill a texture's quarters in the order upper left, upper right, lower left, lower right
// by u and v, and each fourth face asks for a new texture.
void CPlayersPanel::AddFace(std::string_view figureName, std::string_view pictureName) {
    const int32_t k = m_faceCount;
    const int32_t x = kFirstFaceX - kFaceWidth * k;
    const int32_t u = (k % 4 == 1 || k % 4 == 3) ? kPlayersPictureSize : 0;
    const int32_t v = k % 4 >= 2 ? kPlayersPictureSize : 0;
    if (k % 4 == 0)
        if (CTexture* texture = AddNewTexture(kPlayersTextureSize, kPlayersTextureSize, kPlayersTextureKind))
            m_faceTextures.push_back(texture);
    CTexture* texture = m_faceTextures.empty() ? nullptr : m_faceTextures.back();
    if (texture) // a missing picture is told by LoadPicture and drawn white
        (void)LoadPicture(texture, pictureName, kPlayersPictureSize, kPlayersPictureSize, kPlayersPictureSize,
                          kPlayersPictureSize, u, v);

    CI3DFigure* face = AddFigure(figureName);
    if (face) {
        face->SetScreenPosition(static_cast<float>(x + kFaceWidth / 2), kPlayersFaceY, kPlayersFaceDepth);
        face->SetScale(kPlayersFaceScale);
        face->m_localOrientation = CQuaternion::AxisAngle({1, 0, 0}, kPlayersFaceTurn);
    } else if ((face = AddShapeFigure())) {
        face->SetQuad(kPlayersFaceDepth, 100.0f, static_cast<float>(x), 0, static_cast<float>(x + kFaceWidth),
                      kPlayersQuadBottom, 0, 0, kPlayersPictureSize, kPlayersPictureSize);
    }
    if (face) {
        // The offset moves the figure's texture coordinates to its quarter; the vertical one is
        // taken from v + 128. Face 1 gets (0.5, 0.5), face 2 gets (0, 1).
        face->m_textureOffset[0] = static_cast<float>(u) / kPlayersTextureSize;
        face->m_textureOffset[1] = static_cast<float>(v + kPlayersPictureSize) / kPlayersTextureSize;
        face->m_texture = texture;
    }
    // Counted and given a zone even when no figure could be made, otherwise later zones would
    // point at the wrong players.
    ++m_faceCount;
    AddZone()->SetRect(x, 0, x + kFaceWidth, kPlayersFaceBottom);
}

void CPlayersPanel::Update() {
    CInterfaceElement::Update();
    CGameClientLink* link = GetGameClientLink();
    if (link && IsLive(link->GetCurrentExchange())) {
        // The server moves the party to the exchange screen, which replaces this one.
        GetGameFlow().SendWithdrawParty(kWithdrawToExchange);
        return;
    }
    // Both lists are emptied and sized to m_players, so an index valid for GetPlayers is valid for
    // them too after a full Update.
    m_statusTexts.assign(m_players.size(), {});
    m_exchangeTexts.assign(m_players.size(), {});
    CInterfaceSurface* surface = GetSurfaceCount() > 0 ? GetSurface(0) : nullptr;
    if (surface) surface->Clear();
    const CPlayerInfoPacket* partner = link ? PlayersOfferPartner(*link) : nullptr;
    for (size_t i = 0; i < m_players.size(); ++i) {
        const CPlayerInfoPacket* player = m_players[i].Get();
        // Columns are relative to the surface: player 1 gets 280 - 56 = 224, which is 688 on the
        // screen, right under its face.
        const int32_t c = kFirstTextColumn - kFaceWidth * static_cast<int32_t>(i);
        std::string& status = m_statusTexts[i];
        // States 3 and 4 share one text; any other state outside 0 to 2 leaves the line empty and
        // undrawn.
        if (player->state >= 0 && player->state <= 2)
            status = m_texts[static_cast<size_t>(player->state)];
        else if (player->state == 3 || player->state == 4)
            status = m_texts[kPlayersTextConnecting];
        std::string& exchange = m_exchangeTexts[i];
        if (partner == player) exchange = m_texts[kPlayersTextWeOffer];
        // Runs after the test for our own offer, so an offer received from the same player
        // replaces that text.
        if (link)
            for (const CCountedPtr<CExchangeOfferPacket>& offer : link->GetReceivedOffers())
                if (offer && offer->owner.Get() == player) exchange = m_texts[kPlayersTextTheyOffer];
        // The texts are already stored by now, so the getters work without a surface.
        if (!surface) continue;
        if (!status.empty())
            surface->DrawText(status, {c, 0, c + kFaceWidth, 15}, 0, kPlayersTextColour, platform::kDtCenter,
                              true);
        if (!exchange.empty())
            surface->DrawText(exchange, {c, 15, c + kFaceWidth, 30}, 0, kPlayersTextColour,
                              platform::kDtCenter, true);
    }
}

void CPlayersPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    const int32_t index = ZoneAt(x, y);
    if (index < 0 || index >= static_cast<int32_t>(m_players.size())) return;
    m_handled = true;
    CPlayerInfoPacket* player = m_players[static_cast<size_t>(index)].Get();
    CGameClientLink* link = GetGameClientLink();
    CConversationScreen* screen = PlayersTopScreen(m_owner);
    const int32_t mode = screen ? screen->GetPlayerListMode() : 0;
    // A pending kick or ban takes the click before any exchange is considered, and one pick ends
    // the mode. The player is named to the server by number, written as decimal text.
    if (mode == 1 || mode == 2) {
        if (link)
            link->SendPlayerCommand(mode == 1 ? kCommandKick : kCommandBan,
                                    FormatChecked("%d", {int64_t{player->playerNumber}}));
        screen->SetPlayerListMode(0);
        return;
    }
    m_owner->PlaySound("buttons\\battle\\on_off.wav", false);
    // A click on one's own face gives the sound and nothing more. For others the click toggles:
    // the partner of our present offer has it closed, anyone else is offered an exchange.
    if (!link || player == link->GetOwnPlayerInfo()) return;
    if (PlayersOfferPartner(*link) == player)
        link->CloseExchange();
    else
        link->OpenExchange(player);
}

// Acts just while a player is being picked for a command, and then sets the cursor over a face
// without marking the event handled.
void CPlayersPanel::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    const CConversationScreen* screen = PlayersTopScreen(m_owner);
    if (!screen || screen->GetPlayerListMode() == 0) return;
    const int32_t index = ZoneAt(x, y);
    if (index >= 0 && index < static_cast<int32_t>(m_players.size()))
        GetMouseCursor().SetCursor(kPlayersCursorDefault);
}
