/*
 * Feeds CSV text to FrameCsvReader and checks either the frames it yields or the exact message of
 * the fault it throws. Small builders make headers and rows whose values equal their positions, so
 * an expected number tells which column was read. The fault tests run tables of cases through
 * ExpectFault, and the last test uses a stream of its own to measure how much input a refused line
 * costs.
 */
#include "kx_toolkit/frame_csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "kx_toolkit/session_file.h"

namespace kx::toolkit {
namespace {

using std::string_literals::operator""s;

// "x106,y106,x109,...,p9,p10,p4,...": every column of a layout, in layout
// order, parameters last; `skip` leaves one column out.
std::string Columns(const PointLayout& layout, const std::string& skip = "") {
  std::string header;
  auto add = [&](const std::string& name) {
    // The skipped name drops out before its comma is added, so it leaves no empty field behind.
    if (name == skip) return;
    header += (header.empty() ? "" : ",") + name;
  };
  for (uint32_t i = 0; i < layout.pointCount; ++i) {
    add("x" + std::to_string(layout.ids[i]));
    add("y" + std::to_string(layout.ids[i]));
  }
  for (TrackParamId id : TrackParamIds) add("p" + std::to_string(id));
  return header;
}

// A row of `count` fields: 1, 2, 3, ...
std::string Values(size_t count) {
  // Each value is its field's position from 1. Under a 14-point header, x106 reads 1, y106 reads 2
  // and x109 reads 3.
  std::string row;
  for (size_t i = 1; i <= count; ++i) {
    row += (i == 1 ? "" : ",") + std::to_string(i);
  }
  return row;
}

const PointLayout& Layout14 = PointLayouts[0];
const PointLayout& Layout22 = PointLayouts[1];
// Two coordinates for each of 14 points and 8 parameters.
const size_t Fields14 = 2 * 14 + TrackParamCount;  // 36

// The header has p60 first, t_us second and then the other 51 columns: 44 coordinates and 7
// parameters. The two rows share a timestamp, which is allowed, and the plus sign of the second is
// accepted.
TEST(FrameCsv, ReadsRowsIntoFramesByColumnName) {
  // Columns out of layout order, spaces, CRLF, a blank line.
  std::istringstream in(" p60 , t_us," + Columns(Layout22, "p60") +
                        "\r\n\n-0.25,1000," + Values(51) + "\r\n" +
                        "+0.5,1000," + Values(51) + "\n");
  FrameCsvReader reader(in);
  EXPECT_EQ(reader.pointCount(), 22u);
  EXPECT_TRUE(reader.hasTimestamps());

  TrackerFrame frame;
  std::optional<uint64_t> t;
  ASSERT_TRUE(reader.Next(frame, t));
  EXPECT_EQ(reader.line(), 3u);
  EXPECT_EQ(t, 1000u);
  EXPECT_EQ(frame.Param(60), -0.25f);
  EXPECT_EQ(frame.PointX(100), 1.0f);  // first column after t_us
  EXPECT_EQ(frame.PointY(100), 2.0f);
  // The y of point n in the layout is value 2n, so the 22nd gives 44, and the parameters go on
  // from 45.
  EXPECT_EQ(frame.PointY(104), 44.0f);  // 22nd point
  EXPECT_EQ(frame.Param(9), 45.0f);
  EXPECT_EQ(frame.Param(62), 51.0f);  // p60 came first
  ASSERT_TRUE(reader.Next(frame, t));
  EXPECT_EQ(frame.Param(60), 0.5f);
  EXPECT_FALSE(reader.Next(frame, t));
  // Columns count from 1 and include t_us: p60 is 1, t_us 2, x100 3 and y100 4.
  EXPECT_EQ(reader.ColumnOf(FieldKind::Param, 60), 1u);
  EXPECT_EQ(reader.ColumnOf(FieldKind::PointY, 100), 4u);
}

TEST(FrameCsv, TimestampColumnIsOptional) {
  std::istringstream in(Columns(Layout14) + "\n" + Values(Fields14) + "\n");
  FrameCsvReader reader(in);
  EXPECT_EQ(reader.pointCount(), 14u);
  EXPECT_FALSE(reader.hasTimestamps());
  TrackerFrame frame;
  // Starts with a value, so the check below shows that the reader clears it when the file has no
  // timestamps.
  std::optional<uint64_t> t = 5;
  ASSERT_TRUE(reader.Next(frame, t));
  EXPECT_FALSE(t.has_value());
  // The 14th and last point: its x is field 2 * 14 - 1.
  EXPECT_EQ(frame.PointX(129), 27.0f);
}

// `line` is the source line of the case, printed on failure so that the entry can be found in a
// long table.
struct CsvCase {
  int line;
  std::string text;
  std::string message;
};

// Reads `c.text` to its end and expects the fault `c.message`.
void ExpectFault(const CsvCase& c) {
  SCOPED_TRACE(c.line);
  std::istringstream in(c.text);
  try {
    // Header faults are thrown by the constructor and row faults by Next, so both stand inside the
    // try.
    FrameCsvReader reader(in);
    TrackerFrame frame;
    std::optional<uint64_t> t;
    while (reader.Next(frame, t)) {
    }
    // Reached when the whole text was read; without it, a case that the reader accepts would pass
    // unnoticed.
    ADD_FAILURE() << "read without a fault";
  } catch (const CsvError& e) {
    EXPECT_EQ(e.what(), c.message);
  }
}

// A 14-point row whose third field (x109) is `value`.
std::string RowWithX109(const std::string& value) {
  // substr(5) cuts "1,2,3" off the row and keeps the comma after it, so the field count stays at
  // 36 as long as `value` holds no comma of its own.
  return "1,2," + value + Values(Fields14).substr(5) + "\n";
}

// A valid 14-point row of exactly `bytes` bytes before its line ending:
// spaces after the first value, which the reader ignores.
std::string RowOfBytes(size_t bytes) {
  // The plain row is 98 bytes, so `bytes` must be at least that or the subtraction wraps. For
  // 4096, 3998 spaces go in after the leading 1.
  const std::string row = Values(Fields14);
  return "1" + std::string(bytes - row.size(), ' ') + row.substr(1);
}

// Covers faults of the header's names, of the set of columns, of the field count and of single
// values. A leading zero, as in x0106, makes a name unknown, and a trailing comma counts as one
// more field.
TEST(FrameCsv, RefusesEachFaultNamingLineColumnAndReason) {
  const std::string h14 = Columns(Layout14) + "\n";
  // Put before a bad row, it shows that a good row is passed first and that the line number moves
  // on.
  const std::string ok = Values(Fields14) + "\n";
  const std::string t14 = "t_us," + h14;
  const CsvCase cases[] = {
      {__LINE__, "", "line 1: no header row"},
      {__LINE__, "\n\n", "line 1: no header row"},
      {__LINE__, "x106,y106,foo\n",
       "line 1, column 3 (foo): unknown column 'foo' (expected t_us, x<ID>, "
       "y<ID> or p<ID>)"},
      {__LINE__, "x0106\n",
       "line 1, column 1 (x0106): unknown column 'x0106' (expected t_us, "
       "x<ID>, y<ID> or p<ID>)"},
      {__LINE__, "x106,x105\n",
       "line 1, column 2 (x105): no feature point 105 in either point layout"},
      {__LINE__, "p9,p7\n", "line 1, column 2 (p7): no track parameter 7"},
      {__LINE__, "x106,y106,x106\n",
       "line 1, column 3 (x106): duplicate column (also column 1)"},
      {__LINE__, Columns(Layout14, "y128") + "\n",
       "line 1: missing columns for the 14-point layout: y128"},
      {__LINE__, Columns(Layout14, "p62") + "\n",
       "line 1: missing columns for the 14-point layout: p62"},
      // One point of the 22-point layout asks for all of them.
      {__LINE__,
       Columns(Layout14) + ",x100,y100,x101,y101,x103,y103,x104," +
           "y104,x118,y118,x119,y119,x120,y120,x121\n",
       "line 1: missing columns for the 22-point layout: y121"},
      {__LINE__, h14 + ok + Values(Fields14 - 1) + "\n",
       "line 3: 35 fields, the header has 36"},
      {__LINE__, h14 + ok + Values(Fields14) + ",\n",
       "line 3: 37 fields, the header has 36"},
      {__LINE__, h14 + "1,, 3" + Values(Fields14).substr(5) + "\n",
       "line 2, column 2 (y106): empty value"},
      {__LINE__, h14 + "1,2,abc" + Values(Fields14).substr(5) + "\n",
       "line 2, column 3 (x109): 'abc' is not a number"},
      {__LINE__, h14 + "1,2,3.5x" + Values(Fields14).substr(5) + "\n",
       "line 2, column 3 (x109): '3.5x' is not a number"},
      {__LINE__, h14 + "1,2,1e999" + Values(Fields14).substr(5) + "\n",
       "line 2, column 3 (x109): '1e999' is out of range"},
      {__LINE__, h14 + "1,2,inf" + Values(Fields14).substr(5) + "\n",
       "line 2, column 3 (x109): 'inf' is not a finite number"},
      {__LINE__, h14 + "1,2,nan" + Values(Fields14).substr(5) + "\n",
       "line 2, column 3 (x109): 'nan' is not a finite number"},
      {__LINE__, t14 + "1.5," + ok,
       "line 2, column 1 (t_us): '1.5' is not a whole, non-negative number "
       "of microseconds"},
      {__LINE__, t14 + "-1," + ok,
       "line 2, column 1 (t_us): '-1' is not a whole, non-negative number "
       "of microseconds"},
      {__LINE__, t14 + "2000," + ok + "\n1999," + ok,
       "line 4, column 1 (t_us): 1999 is earlier than the previous row's "
       "2000"},
  };
  for (const CsvCase& c : cases) ExpectFault(c);
}

// Texts that must be read without a fault although they are unusual in quoting, spacing, opening
// bytes or length.
TEST(FrameCsv, AcceptsQuotedFieldsAByteOrderMarkAndLinesUpToTheLimit) {
  const std::string h14 = Columns(Layout14) + "\n";
  std::string quotedHeader;  // "x106", "y106", ... with spaces around some
  for (size_t start = 0; start < h14.size() - 1;) {
    // The last name has no comma after it; find then returns npos, and min brings that back to the
    // position of the newline.
    const size_t comma = std::min(h14.find(',', start), h14.size() - 1);
    // A space goes before the comma when the next name starts at an odd position. y106 starts at 5
    // and follows " ,", while x109 starts at 10 and follows a bare comma.
    quotedHeader += (start == 0  ? ""
                     : start % 2 ? " ,"
                                 : ",") +
                    "\""s + h14.substr(start, comma - start) + "\"";
    start = comma + 1;
  }
  struct Case {
    int line;
    std::string text;
    float x106;  // the first frame's first field
    float x109;  // its third
  };
  // The limit applies to the line without its ending, so a row of exactly MaxCsvLineBytes passes
  // with LF, with CRLF and with neither. A byte-order mark may also be followed by a blank line
  // before the header.
  const Case cases[] = {
      {__LINE__, "\xEF\xBB\xBF" + h14 + Values(Fields14), 1, 3},
      {__LINE__, quotedHeader + "\r\n" + Values(Fields14), 1, 3},
      {__LINE__, h14 + "\"-1.5\",2, \"3\" " + Values(Fields14).substr(5), -1.5f,
       3},
      {__LINE__, h14 + RowOfBytes(MaxCsvLineBytes) + "\n", 1, 3},
      {__LINE__, h14 + RowOfBytes(MaxCsvLineBytes) + "\r\n", 1, 3},
      {__LINE__, h14 + RowOfBytes(MaxCsvLineBytes), 1, 3},  // no line ending
      // Lines at the sizes where the reader's buffer doubles (4 KiB on).
      {__LINE__, h14 + RowOfBytes(4095) + "\n", 1, 3},
      {__LINE__, h14 + RowOfBytes(4096) + "\r\n", 1, 3},
      {__LINE__, h14 + RowOfBytes(4097) + "\n", 1, 3},
      {__LINE__, h14 + RowOfBytes(8193), 1, 3},
      {__LINE__, "\xEF\xBB\xBF\n" + h14 + RowWithX109("\"4\"\t"), 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::istringstream in(c.text);
    FrameCsvReader reader(in);
    EXPECT_EQ(reader.pointCount(), 14u);
    TrackerFrame frame;
    std::optional<uint64_t> t;
    ASSERT_TRUE(reader.Next(frame, t));
    EXPECT_EQ(frame.PointX(106), c.x106);
    EXPECT_EQ(frame.PointX(109), c.x109);
    // p62 is the last column, so its value of 36 shows that a padded row was read to its end with
    // no field lost or shifted.
    EXPECT_EQ(frame.Param(62), static_cast<float>(Fields14));
    EXPECT_FALSE(reader.Next(frame, t));
  }

  // The largest timestamp a session can hold is one below its end marker's.
  std::istringstream in("t_us," + h14 + std::to_string(EndMarkerTimestamp - 1) +
                        "," + Values(Fields14) + "\n");
  FrameCsvReader reader(in);
  TrackerFrame frame;
  std::optional<uint64_t> t;
  ASSERT_TRUE(reader.Next(frame, t));
  // Also shows that the time is read as a full 64-bit integer; a double would round a number this
  // large.
  EXPECT_EQ(t, EndMarkerTimestamp - 1);
}

// The faults of quoting, of line length and of the reserved timestamp, and how bad input is echoed
// in a message. Where a header field cannot be cut at all, the message gives its column number
// without a name.
TEST(FrameCsv, RefusesBadQuotesLongLinesAndReservedTimes) {
  const std::string h14 = Columns(Layout14) + "\n";
  const std::string ok = Values(Fields14) + "\n";
  const std::string tooLong = "longer than the limit of 1048576 bytes (1 MiB)";
  const std::string unended =
      "the quoted field does not end on its line (a quote opens it, none "
      "closes it)";
  const std::string stray =
      "a quote inside an unquoted field (quote the whole field and double "
      "each quote in it)";
  // Exactly as long as the longest echo: alone it is shown whole, and with more behind it the
  // message ends in three dots.
  const std::string a40(40, 'a');
  // A quoted field does not run on to the next line, so a newline inside quotes counts as a
  // missing closing quote. The echo limit counts input bytes before escaping: 39 letters and one
  // \x80 make 40 and get no dots. Half the limit in commas, 524288, makes 524289 fields; as a row
  // they are counted, but as a header the first empty name already ends the reading.
  const CsvCase cases[] = {
      // Quoting, in the header and in rows; a row is one line.
      {__LINE__, "x106,\"y106\n", "line 1, column 2: " + unended},
      {__LINE__, h14 + RowWithX109("\"3"),
       "line 2, column 3 (x109): " + unended},
      {__LINE__, h14 + RowWithX109("\"3\n4\""),
       "line 2, column 3 (x109): " + unended},
      {__LINE__, h14 + RowWithX109("3\"4"),
       "line 2, column 3 (x109): " + stray},
      {__LINE__, "x106,y\"106\"\n", "line 1, column 2: " + stray},
      {__LINE__, h14 + RowWithX109("\"3\"4"),
       "line 2, column 3 (x109): text after the closing quote of a quoted "
       "field"},
      {__LINE__, h14 + RowWithX109("\"3\"\"\""),
       "line 2, column 3 (x109): '3\"' is not a number"},
      {__LINE__, h14 + RowWithX109("\"\""),
       "line 2, column 3 (x109): empty value"},
      {__LINE__, "x106,\"a \"\"b\"\"\"\n",
       "line 1, column 2 (a \"b\"): unknown column 'a \"b\"' (expected t_us, "
       "x<ID>, y<ID> or p<ID>)"},
      // The byte-order mark opens the file or is just a byte string.
      {__LINE__, "\xEF\xBB\xBF\xEF\xBB\xBFx106\n",
       "line 1, column 1 (\\xef\\xbb\\xbfx106): unknown column "
       "'\\xef\\xbb\\xbfx106' (expected t_us, x<ID>, y<ID> or p<ID>)"},
      {__LINE__, h14 + "\xEF\xBB\xBF" + ok,
       "line 2, column 1 (x106): '\\xef\\xbb\\xbf1' is not a number"},
      // Lines longer than the limit, with or without a line ending.
      {__LINE__, h14 + RowOfBytes(MaxCsvLineBytes + 1) + "\n",
       "line 2: " + tooLong},
      {__LINE__, h14 + RowOfBytes(MaxCsvLineBytes + 1) + "\r\n",
       "line 2: " + tooLong},
      {__LINE__, h14 + ok + RowOfBytes(MaxCsvLineBytes + 1),
       "line 3: " + tooLong},
      {__LINE__, std::string(MaxCsvLineBytes + 1, ','), "line 1: " + tooLong},
      // A header stops at its first bad field, before cutting the next; a
      // row of too many fields is counted.
      {__LINE__, "foo,\"x106\n",
       "line 1, column 1 (foo): unknown column 'foo' (expected t_us, x<ID>, "
       "y<ID> or p<ID>)"},
      {__LINE__, std::string(MaxCsvLineBytes / 2, ','),
       "line 1, column 1: unknown column '' (expected t_us, x<ID>, y<ID> or "
       "p<ID>)"},
      {__LINE__, h14 + std::string(MaxCsvLineBytes / 2, ','),
       "line 2: 524289 fields, the header has 36"},
      // The end marker's timestamp cannot be a frame's.
      {__LINE__, "t_us," + h14 + "18446744073709551615," + ok,
       "line 2, column 1 (t_us): 18446744073709551615 is reserved: a session "
       "file marks its end with it"},
      // Echoed values and names: 40 bytes at most, escaped.
      {__LINE__, h14 + RowWithX109(a40 + "bbbb"),
       "line 2, column 3 (x109): '" + a40 + "...' is not a number"},
      {__LINE__, h14 + RowWithX109(a40),
       "line 2, column 3 (x109): '" + a40 + "' is not a number"},
      {__LINE__, h14 + RowWithX109("\0\xff\x1b[2J\r\\\t1"s),
       "line 2, column 3 (x109): '\\x00\\xff\\x1b[2J\\r\\\\\\t1' is not a "
       "number"},
      {__LINE__, "t_us," + h14 + "\"" + std::string(60, '\x7f') + "\"," + ok,
       "line 2, column 1 (t_us): '" +
           [] {
             // Sixty bytes went in and 40 are echoed, each as the four characters \x7f, so the
             // expected text is 160 characters before the dots.
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\\x7f";
             return s;
           }() +
           "...' is not a whole, non-negative number of microseconds"},
      {__LINE__, "x106," + a40 + "\x01zzz\n",
       "line 1, column 2 (" + a40 + "...): unknown column '" + a40 +
           "...' (expected t_us, x<ID>, y<ID> or p<ID>)"},
      {__LINE__, "x106,\"" + std::string(39, 'a') + "\x80\"\n",
       "line 1, column 2 (" + std::string(39, 'a') +
           "\\x80): unknown column '" + std::string(39, 'a') +
           "\\x80' (expected t_us, x<ID>, y<ID> or "
           "p<ID>)"},
  };
  for (const CsvCase& c : cases) ExpectFault(c);
}

// Hands out `total` commas, then the end; counts what the reader took.
class CommaStream : public std::streambuf {
 public:
  explicit CommaStream(size_t total) : left_(total) {}
  size_t taken() const { return taken_; }

 protected:
  // Called by the stream when its chunk is used up. It refills the chunk and returns the first
  // comma without consuming it. taken_ grows by whole chunks, so it counts what was handed out,
  // even if the reader stops partway through one.
  int_type underflow() override {
    // The last chunk may be shorter than the array; after it left_ is 0 and the stream ends.
    if (left_ == 0) return traits_type::eof();
    const size_t n = std::min(left_, sizeof(chunk_));
    std::fill_n(chunk_, n, ',');
    left_ -= n;
    taken_ += n;
    setg(chunk_, chunk_, chunk_ + n);
    return traits_type::to_int_type(',');
  }

 private:
  char chunk_[4096];
  size_t left_;
  size_t taken_ = 0;
};

TEST(FrameCsv, StopsReadingALongLineAtTheLimit) {
  // 64 MiB of commas and no line ending: the reader refuses the line having
  // taken no more than the limit and one chunk.
  CommaStream commas(size_t{64} << 20);
  std::istream in(&commas);
  try {
    // The commas stand where the header would be, so the constructor alone must throw and no call
    // of Next is needed.
    FrameCsvReader reader(in);
    ADD_FAILURE() << "read without a fault";
  } catch (const CsvError& e) {
    EXPECT_EQ(e.line(), 1u);
    // Column 0 means that the fault belongs to the whole line and not to one field.
    EXPECT_EQ(e.column(), 0u);
  }
  // The limit of 1048576 bytes is 256 chunks. The bound leaves room for a line ending and one
  // chunk more, so 257 chunks pass and 258 fail.
  EXPECT_LE(commas.taken(), MaxCsvLineBytes + 2 + 4096);
}

}  // namespace
}  // namespace kx::toolkit
