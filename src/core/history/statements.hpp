#pragma once
// The SQL of the statements the history store prepares once and keeps, and
// where their columns stand.

#include <cstddef>
#include <cstdint>

namespace rillo::history {

#define RILLO_HISTORY_COLUMNS                                                                      \
  "d.id, d.created_at, d.target_id, d.tone_id, d.input_snippet, d.output_text, d.provider_id, "    \
  "d.persona_id, d.persona_name, d.model, d.kept, d.instruction, d.refines_id"

inline constexpr const char* kInsert =
    "INSERT INTO drafts (id, created_at, target_id, tone_id, input_snippet, output_text, "
    "provider_id, persona_id, persona_name, model, kept, instruction, refines_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// rowid grows with every insert, so it orders rows of the same millisecond.
inline constexpr const char* kList =
    "SELECT " RILLO_HISTORY_COLUMNS
    " FROM drafts d ORDER BY d.created_at DESC, d.rowid DESC LIMIT ?1";
inline constexpr const char* kBrowse =
    "SELECT " RILLO_HISTORY_COLUMNS ", '', '' FROM drafts d "
    "WHERE (?2 = '' OR d.target_id = ?2) AND (?3 = '' OR d.tone_id = ?3) "
    "AND (?4 = '' OR d.persona_id = ?4) "
    "ORDER BY d.created_at DESC, d.rowid DESC LIMIT ?1";
// A search ranks first, over row ids and scores only, and then reads and marks
// just the rows it shows: marking re-reads and re-tokenizes a draft's text, the
// dearest step per row.
inline constexpr const char* kRank =
    "SELECT drafts_fts.rowid, rillo_bm25(drafts_fts) "
    "FROM drafts_fts JOIN drafts d ON d.rowid = drafts_fts.rowid "
    "WHERE drafts_fts MATCH ?5 AND (?2 = '' OR d.target_id = ?2) AND (?3 = '' OR d.tone_id = ?3) "
    "AND (?4 = '' OR d.persona_id = ?4) "
    "ORDER BY drafts_fts.rowid DESC LIMIT ?1";
// The same without a filter: the index alone, since looking up each match's
// draft only to test filters that pass everything costs as much as ranking.
inline constexpr const char* kRankAll = "SELECT rowid, rillo_bm25(drafts_fts) FROM drafts_fts "
                                        "WHERE drafts_fts MATCH ?5 ORDER BY rowid DESC LIMIT ?1";
inline constexpr const char* kMarked =
    "SELECT " RILLO_HISTORY_COLUMNS ", rillo_highlight(drafts_fts, 0, ?2, ?3), "
    "rillo_highlight(drafts_fts, 1, ?2, ?3), drafts_fts.rowid "
    "FROM drafts_fts JOIN drafts d ON d.rowid = drafts_fts.rowid "
    "WHERE drafts_fts MATCH ?1 AND drafts_fts.rowid BETWEEN ?4 AND ?5 "
    "AND +drafts_fts.rowid IN (SELECT value FROM json_each(?6))";
// Ranking every match of a common word over tens of thousands of drafts takes
// far longer than a keystroke; the newest this many are ranked instead.
inline constexpr std::int64_t kRankedMatches = 500;

inline constexpr const char* kDelete =
    "DELETE FROM drafts WHERE id = ?1 RETURNING id, created_at, target_id, tone_id, "
    "input_snippet, output_text, provider_id, persona_id, persona_name, model, kept, "
    "instruction, refines_id";
inline constexpr const char* kKeep = "UPDATE drafts SET kept = ?2 WHERE id = ?1";
inline constexpr const char* kChain = "SELECT instruction, refines_id FROM drafts WHERE id = ?1";
// A chain longer than this is shown cut; a hand-edited file could loop.
inline constexpr std::size_t kMaxChain = 100;
inline constexpr const char* kClear = "DELETE FROM drafts";
inline constexpr const char* kPurge = "DELETE FROM drafts WHERE created_at < ?1 AND kept = 0";

#undef RILLO_HISTORY_COLUMNS

// Where kMarked's columns after the draft's own stand.
inline constexpr int kInputMarkedColumn = 13;
inline constexpr int kOutputMarkedColumn = 14;
inline constexpr int kMarkedRowIDColumn = 15;

} // namespace rillo::history
