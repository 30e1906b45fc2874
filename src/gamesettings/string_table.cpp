/*
 * Holds the two fixed lookup tables of the marshal codec and the functions that read them. One
 * turns the one-byte index of a table string into its text, the other turns an opcode byte into a
 * name. In both tables the position of an entry is its meaning, so entries must keep their order
 * and new ones may not be put in between. The tables are compile-time constants with no shared
 * mutable state, so the functions can be called in any order and from several threads. The views
 * they return point to string literals and stay valid for the whole run.
 */
#include "gamesettings/marshal.h"

#include <array>

namespace tavrik::gamesettings {

namespace {

// The built-in string table of STR_TABLE, entries 1 to 195.
constexpr std::array<std::string_view, 195> kStringTable = {
    "*corpid", "*locationid", "age", "Asteroid", "authentication", "ballID", "beyonce", "bloodlineID",
    "capacity", "categoryID", "character", "characterID", "characterName", "characterType", "charID", "chatx",
    "clientID", "config", "contraband", "corporationDateTime", "corporationID", "createDateTime", "customInfo",
    "description", "divisionID", "DoDestinyUpdate", "dogmaIM", "EVE System", "flag", "foo.SlimItem", "gangID",
    "Gemini", "gender", "graphicID", "groupID", "header", "idName", "invbroker", "itemID", "items", "jumps",
    "line", "lines", "locationID", "locationName", "macho.CallReq", "macho.CallRsp", "macho.MachoAddress",
    "macho.Notification", "macho.SessionChangeNotification", "modules", "name", "objectCaching",
    "objectCaching.CachedObject", "OnChatJoin", "OnChatLeave", "OnChatSpeak", "OnGodmaShipEffect",
    "OnItemChange", "OnModuleAttributeChange", "OnMultiEvent", "orbitID", "ownerID", "ownerName", "quantity",
    // 66
    "raceID", "RowClass", "securityStatus", "Sentry Gun", "sessionchange", "singleton", "skillEffect",
    "squadronID", "typeID", "used", "userID", "util.CachedObject", "util.IndexRowset", "util.Moniker",
    "util.Row", "util.Rowset", "*multicastID", "AddBalls", "AttackHit3", "AttackHit3R", "AttackHit4R",
    "DoDestinyUpdates", "GetLocationsEx", "InvalidateCachedObjects", "JoinChannel", "LSC", "LaunchMissile",
    "LeaveChannel", "OID+", "OID-", "OnAggressionChange", "OnCharGangChange", "OnCharNoLongerInStation",
    "OnCharNowInStation", "OnDamageMessage", "OnDamageStateChange", "OnEffectHit", "OnGangDamageStateChange",
    "OnLSC", "OnSpecialFX", "OnTarget", "RemoveBalls", "SendMessage", "SetMaxSpeed", "SetSpeedFraction",
    "TerminalExplosion", "address", "alert", "allianceID", "allianceid", "bid", "bookmark", "bounty",
    "channel", "charid", "constellationid", "corpID", "corpid", "corprole", "damage", "duration",
    "effects.Laser", "gangid", "gangrole", "hqID",
    // 131
    "issued", "jit", "languageID", "locationid", "machoVersion", "marketProxy", "minVolume", "orderID",
    "price", "range", "regionID", "regionid", "role", "rolesAtAll", "rolesAtBase", "rolesAtHQ", "rolesAtOther",
    "shipid", "sn", "solarSystemID", "solarsystemid", "solarsystemid2", "source", "splash", "stationID",
    "stationid", "target", "userType", "userid", "volEntered", "volRemaining", "weapon",
    "agent.missionTemplatizedContent_BasicKillMission",
    "agent.missionTemplatizedContent_ResearchKillMission",
    "agent.missionTemplatizedContent_StorylineKillMission",
    "agent.missionTemplatizedContent_GenericStorylineKillMission",
    "agent.missionTemplatizedContent_BasicCourierMission",
    "agent.missionTemplatizedContent_ResearchCourierMission",
    "agent.missionTemplatizedContent_StorylineCourierMission",
    "agent.missionTemplatizedContent_GenericStorylineCourierMission",
    "agent.missionTemplatizedContent_BasicTradeMission",
    "agent.missionTemplatizedContent_ResearchTradeMission",
    "agent.missionTemplatizedContent_StorylineTradeMission",
    "agent.missionTemplatizedContent_GenericStorylineTradeMission",
    "agent.offerTemplatizedContent_BasicExchangeOffer",
    "agent.offerTemplatizedContent_BasicExchangeOffer_ContrabandDemand",
    "agent.offerTemplatizedContent_BasicExchangeOffer_Crafting", "agent.LoyaltyPoints",
    "agent.ResearchPoints", "agent.Credits", "agent.Item", "agent.Entity", "agent.Objective",
    "agent.FetchObjective", "agent.EncounterObjective", "agent.DungeonObjective", "agent.TransportObjective",
    "agent.Reward", "agent.TimeBonusReward", "agent.MissionReferral", "agent.Location",
    "agent.StandardMissionDetails", "agent.OfferDetails", "agent.ResearchMissionDetails",
    "agent.StorylineMissionDetails",
};

static_assert(kStringTable.size() == 195);

// Indexed directly by the opcode value, starting at 0: opcode 1 is "NONE", 16 is "STR_SHORT" and
// 47, the last, is "LONG". The "UNKNOWN" entries at 0, 24, 29 and 30 are placeholders that keep
// the later names at their own numbers. Leaving a name out would shift all that follow and fill
// the end of the array with an empty view, without a compile error.
constexpr std::array<std::string_view, 48> kOpcodeNames = {
    "UNKNOWN",    "NONE",      "GLOBAL",   "INT64",    "INT32",     "INT16",     "INT8",     "INT_N1",
    "INT_0",      "INT_1",     "FLOAT",    "FLOAT_0",  "COMPLEX",   "STR",       "STR_EMPTY", "STR_CHAR",
    "STR_SHORT",  "STR_TABLE", "UNICODE",  "BUFFER",   "TUPLE",     "LIST",      "DICT",     "INSTANCE",
    "UNKNOWN",    "CALLBACK",  "PICKLE",   "REFERENCE", "CRC_CHECK", "UNKNOWN",  "UNKNOWN",  "TRUE",
    "FALSE",      "PICKLER",   "REDUCE",   "NEWOBJ",   "TUPLE0",    "TUPLE1",    "LIST0",    "LIST1",
    "UNICODE_0",  "UNICODE_1", "DBROW",    "WSTREAM",  "TUPLE2",    "MARK",      "UTF8",     "LONG",
};

}  // namespace

// The index counts from 1, unlike the array: 1 gives "*corpid", 66 gives "raceID" and 195 gives
// "agent.StorylineMissionDetails". Entries that differ only in case, such as "regionID" (141) and
// "regionid" (142), are separate and must not be merged.
std::optional<std::string_view> marshal_string_table_entry(std::uint8_t index) {
    // Zero has to be refused before the subtraction below, which would otherwise wrap to a huge
    // position. The indexes 196 to 255 fit in the byte but have no entry, so the caller gets
    // nothing instead of a wrong string.
    if (index == 0 || index > kStringTable.size()) return std::nullopt;
    return kStringTable[index - 1];
}

// Takes any byte: values from 48 up give the same "UNKNOWN" as the placeholder entries, so the
// result alone does not tell the two cases apart.
std::string_view marshal_opcode_name(std::uint8_t opcode) {
    if (opcode >= kOpcodeNames.size()) return "UNKNOWN";
    return kOpcodeNames[opcode];
}

}  // namespace tavrik::gamesettings
