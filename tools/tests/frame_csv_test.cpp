/*
 * Feeds small CSV texts from memory to FrameCsvReader and checks the frames that come out, or the
 * exact message when a text is refused. Columns builds a header from a point layout, and Values a
 * row of 1, 2, 3, ..., so a value read back tells which field it came from. The reader takes the
 * header when it is built and then one row for each call of Next, which returns false at the end
 * of the input. Faults in the header or in a row arrive as CsvError.
 */
#include "kx_toolkit/frame_csv.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kx::toolkit {
namespace {

// "x106,y106,x109,...,p9,p10,p4,...": every column of a layout, in layout
// order, parameters last; `skip` leaves one column out.
std::string Columns(const PointLayout& layout, const std::string& skip = "") {
  // The comma depends on whether anything has been written yet, so leaving out the first column
  // doesn't leave a comma at the start.
  std::string header;
  auto add = [&](const std::string& name) {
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
  // Each value is its own position counted from 1. In a 14-point row the coordinates are 1 to 28
  // and the parameters 29 to 36.
  std::string row;
  for (size_t i = 1; i <= count; ++i) {
    row += (i == 1 ? "" : ",") + std::to_string(i);
  }
  return row;
}

// The two indexes rely on PointLayouts listing the 14-point layout first.
const PointLayout& Layout14 = PointLayouts[0];
const PointLayout& Layout22 = PointLayouts[1];
const size_t Fields14 = 2 * 14 + TrackParamCount;  // 36

TEST(FrameCsv, ReadsRowsIntoFramesByColumnName) {
  // Columns out of layout order, spaces, CRLF, a blank line.
  std::istringstream in(" p60 , t_us," + Columns(Layout22, "p60") +
                        "\r\n\n-0.25,1000," + Values(51) + "\r\n" +
                        "+0.5,1000," + Values(51) + "\n");
  // The 22-point layout has 44 coordinates and 8 parameters, 52 fields in all. p60 is moved to the
  // front by hand, which leaves 51 for Values.
  FrameCsvReader reader(in);
  EXPECT_EQ(reader.pointCount(), 22u);
  EXPECT_TRUE(reader.hasTimestamps());

  TrackerFrame frame;
  std::optional<uint64_t> t;
  ASSERT_TRUE(reader.Next(frame, t));
  EXPECT_EQ(reader.line(), 3u);
  // Both rows carry 1000: equal times are accepted, and only an earlier one is refused.
  EXPECT_EQ(t, 1000u);
  EXPECT_EQ(frame.Param(60), -0.25f);
  EXPECT_EQ(frame.PointX(100), 1.0f);  // first column after t_us
  EXPECT_EQ(frame.PointY(100), 2.0f);
  EXPECT_EQ(frame.PointY(104), 44.0f);  // 22nd point
  // The parameters follow the 44 coordinates, so p9 is 45. The last one, p62, is 51 and not 52
  // because p60 has left the sequence.
  EXPECT_EQ(frame.Param(9), 45.0f);
  EXPECT_EQ(frame.Param(62), 51.0f);  // p60 came first
  ASSERT_TRUE(reader.Next(frame, t));
  EXPECT_EQ(frame.Param(60), 0.5f);
  EXPECT_FALSE(reader.Next(frame, t));
  // Columns count from 1 in the order of the file: p60, t_us, x100, y100.
  EXPECT_EQ(reader.ColumnOf(FieldKind::kParam, 60), 1u);
  EXPECT_EQ(reader.ColumnOf(FieldKind::kPointY, 100), 4u);
}

TEST(FrameCsv, TimestampColumnIsOptional) {
  std::istringstream in(Columns(Layout14) + "\n" + Values(Fields14) + "\n");
  FrameCsvReader reader(in);
  EXPECT_EQ(reader.pointCount(), 14u);
  EXPECT_FALSE(reader.hasTimestamps());
  TrackerFrame frame;
  // Starts with a value, to show that Next clears it when there is no time column.
  std::optional<uint64_t> t = 5;
  ASSERT_TRUE(reader.Next(frame, t));
  EXPECT_FALSE(t.has_value());
  // The x of the 14th point is field 2 x 13 + 1 = 27.
  EXPECT_EQ(frame.PointX(129), 27.0f);
}

// `text` is a whole file and `message` the full text of the error. `line` leads from a failure
// back to the table entry.
struct CsvCase {
  int line;
  std::string text;
  const char* message;
};

TEST(FrameCsv, RefusesEachFaultNamingLineColumnAndReason) {
  const std::string h14 = Columns(Layout14) + "\n";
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
  for (const CsvCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::istringstream in(c.text);
    try {
      // Built inside the try, so that header faults are caught as well as those in rows.
      FrameCsvReader reader(in);
      TrackerFrame frame;
      std::optional<uint64_t> t;
      // Reads on to the end, because some cases have a good row before the faulty one.
      while (reader.Next(frame, t)) {
      }
      ADD_FAILURE() << "read without a fault";
    } catch (const CsvError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace kx::toolkit
