// Console tests of the binding against the native library: a replay of the
// demo session bit for bit against `kxmap replay`, every result code, the
// session reader's faults, the disposed mapper, and an allocation-free
// per-frame path. Prints one line per check and "N passed, N failed".
//   mono KxBindingTests.exe DEMO.session DEMO.csv
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using Kx.ExpressionMapper;

internal static class KxBindingTests
{
    private static int passed;
    private static int failed;

    private static void Check(bool ok, string what)
    {
        if (ok) { ++passed; } else { ++failed; Console.WriteLine("FAIL " + what); }
    }

    private static void Run(string name, Action test)
    {
        int before = failed;
        try { test(); }
        catch (Exception e) { ++failed; Console.WriteLine("FAIL " + name + ": " + e); }
        Console.WriteLine((failed == before ? "ok   " : "FAIL ") + name);
    }

    private static T Throws<T>(Action call, string what) where T : Exception
    {
        try { call(); }
        catch (T e) { ++passed; return e; }
        catch (Exception e) { ++failed; Console.WriteLine("FAIL " + what + ": threw " + e.GetType()); return null; }
        ++failed;
        Console.WriteLine("FAIL " + what + ": nothing thrown");
        return null;
    }

    private static List<KxSessionRecord> ReadAll(KxSessionReader reader)
    {
        var records = new List<KxSessionRecord>();
        while (reader.ReadNext(out KxSessionRecord r)) records.Add(r);
        return records;
    }

    // The float a cell of kxmap's CSV holds. The cells are the shortest text
    // that reads back as the float; parsing it as a double and rounding once
    // gives that float.
    private static float Cell(string text) =>
        text == "nan" ? float.NaN : (float)double.Parse(text, NumberStyles.Float, CultureInfo.InvariantCulture);

    private static bool SameBits(float a, float b) =>
        BitConverter.ToInt32(BitConverter.GetBytes(a), 0) == BitConverter.ToInt32(BitConverter.GetBytes(b), 0);

    private static void ReplayMatchesKxmap(string session, string csv, int[] neutrals)
    {
        var starts = new List<int>();
        string[] lines = File.ReadAllLines(csv);
        using (var mapper = new KxMapper())
        using (var reader = new KxSessionReader(session))
        {
            string[] header = lines[0].Split(',');
            Check(header.Length == 3 + KxMapper.ChannelCount + 6, "CSV header width");
            for (int i = 0; i < KxMapper.ChannelCount; ++i)
            {
                Check(header[3 + i] == mapper.ChannelNames[i], "channel name " + i);
            }
            var weights = new float[KxMapper.ChannelCount];
            int frame = 0;
            int mismatches = 0;
            bool moved = false;
            while (reader.ReadNext(out KxSessionRecord record))
            {
                KxViewport v = reader.Viewport;
                if (record.Neutral) starts.Add(record.Index);
                KxResult result = record.Neutral
                    ? mapper.Start(record.Data, v.Width, v.Height, v.Fov)
                    : mapper.Update(record.Data);
                mapper.CopyWeights(weights);
                KxPose p = mapper.Pose;
                string[] row = lines[1 + frame].Split(',');
                bool same = row[0] == frame.ToString(CultureInfo.InvariantCulture) &&
                            row[1] == record.TimestampUs.ToString(CultureInfo.InvariantCulture) &&
                            row[2] == ((int)result).ToString(CultureInfo.InvariantCulture);
                for (int i = 0; i < KxMapper.ChannelCount; ++i)
                {
                    same &= SameBits(weights[i], Cell(row[3 + i]));
                    moved |= weights[i] != 0f;
                }
                float[] pose = { p.X, p.Y, p.Z, p.Pitch, p.Yaw, p.Roll };
                for (int i = 0; i < 6; ++i) same &= SameBits(pose[i], Cell(row[3 + KxMapper.ChannelCount + i]));
                if (!same && mismatches++ < 5) Console.WriteLine("  frame " + frame + " differs: " + lines[1 + frame]);
                ++frame;
            }
            Check(frame == lines.Length - 1 && frame > 10, "one row per record (" + frame + " of " + (lines.Length - 1) + ")");
            Check(mismatches == 0, mismatches + " frames differ from kxmap replay");
            Check(moved, "the demo moves some weight");
            Check(string.Join(",", starts) == string.Join(",", neutrals),
                  "starts on entries " + string.Join(",", starts) + ", not " + string.Join(",", neutrals));
        }
    }

    private static byte[] Patched(byte[] record, int offset, uint value)
    {
        var copy = (byte[])record.Clone();
        BitConverter.GetBytes(value).CopyTo(copy, offset);
        return copy;
    }

    private static byte[] Slice(byte[] data, int length)
    {
        var copy = new byte[length];
        Array.Copy(data, copy, length);
        return copy;
    }

    // Record offsets: version (uint32) at 0, point block offset at 12, its size at 16.
    private const int VersionOffset = 0;
    private const int BlockOffsetOffset = 12;
    private const int BlockSizeOffset = 16;

    private static void ResultCodes(string session)
    {
        List<KxSessionRecord> records;
        KxViewport v;
        using (var reader = new KxSessionReader(session)) { records = ReadAll(reader); v = reader.Viewport; }
        byte[] neutral = records[0].Data;
        byte[] moving = records[records.Count / 2].Data;

        // Records an Update after a good Start refuses, with their codes.
        var refused = new List<Tuple<string, byte[], KxResult>>
        {
            Tuple.Create("empty", new byte[0], KxResult.InvalidArgument),
            Tuple.Create("3 bytes", Slice(neutral, 3), KxResult.InvalidArgument),
            Tuple.Create("block ends past the record", Slice(neutral, neutral.Length - 1), KxResult.InvalidArgument),
            Tuple.Create("empty point block", Patched(neutral, BlockSizeOffset, 0), KxResult.InvalidArgument),
            Tuple.Create("block inside the header", Patched(neutral, BlockOffsetOffset, 36), KxResult.InvalidArgument),
            Tuple.Create("version 7", Patched(neutral, VersionOffset, 7), KxResult.Unsupported),
        };
        var before = new float[KxMapper.ChannelCount];
        var after = new float[KxMapper.ChannelCount];
        foreach (var c in refused)
        {
            using (var mapper = new KxMapper())
            {
                Check(mapper.Start(neutral, v.Width, v.Height, v.Fov) == KxResult.Success, c.Item1 + ": start");
                mapper.UpdateOrThrow(moving);
                mapper.CopyWeights(before);
                KxPose pose = mapper.Pose;
                Check(mapper.Update(c.Item2) == c.Item3, c.Item1 + ": Update code");
                Check(!mapper.TryUpdate(c.Item2, out KxResult code) && code == c.Item3, c.Item1 + ": TryUpdate");
                KxException e = Throws<KxException>(() => mapper.UpdateOrThrow(c.Item2), c.Item1 + ": UpdateOrThrow");
                if (e != null)
                {
                    Check(e.Result == c.Item3 && e.Operation == "Update", c.Item1 + ": exception code");
                    Check(e.Message.EndsWith(": " + KxMapper.Message(c.Item3)), c.Item1 + ": message " + e.Message);
                }
                mapper.CopyWeights(after);
                Check(((ReadOnlySpan<float>)after).SequenceEqual(before) && mapper.Pose.Equals(pose),
                      c.Item1 + ": outputs of the last good frame kept");
            }
        }

        using (var mapper = new KxMapper())
        {
            // No point layout recorded yet.
            Check(mapper.Update(neutral) == KxResult.Unsupported, "update before start");
            Check(mapper.Start(neutral, 0, v.Height, v.Fov) == KxResult.InvalidArgument, "width 0");
            Check(mapper.Start(neutral, v.Width, v.Height, -0.1f) == KxResult.InvalidArgument, "negative fov");
            Check(mapper.Start(neutral, v.Width, v.Height, float.NaN) == KxResult.InvalidArgument, "NaN fov");
            // The int sizes engines use: a negative one is refused and
            // changes nothing (the update after it still finds no layout).
            Check(mapper.Start(neutral, -1, (int)v.Height, v.Fov) == KxResult.InvalidArgument, "int width -1");
            Check(mapper.Start(neutral, (int)v.Width, int.MinValue, v.Fov) == KxResult.InvalidArgument, "int height min");
            Check(mapper.Update(neutral) == KxResult.Unsupported, "a refused int start changes nothing");
            KxException negative = Throws<KxException>(() => mapper.StartOrThrow(neutral, -640, 480, v.Fov), "StartOrThrow int");
            Check(negative != null && negative.Result == KxResult.InvalidArgument, "StartOrThrow int code");
            KxException e = Throws<KxException>(() => mapper.StartOrThrow(neutral, v.Width, 0, v.Fov), "StartOrThrow");
            Check(e != null && e.Result == KxResult.InvalidArgument && e.Operation == "Start", "StartOrThrow code");
            Check(mapper.TryUpdate(neutral, out KxResult none) == false && none == KxResult.Unsupported, "TryUpdate before start");
        }

        // A neutral face whose points all coincide records its layout but no
        // scale: it is refused, and later records find no calibration.
        byte[] flat = (byte[])neutral.Clone();
        uint block = BitConverter.ToUInt32(neutral, BlockOffsetOffset);
        Array.Clear(flat, (int)block, (int)BitConverter.ToUInt32(neutral, BlockSizeOffset));
        using (var mapper = new KxMapper())
        {
            Check(mapper.Start(flat, v.Width, v.Height, v.Fov) == KxResult.Unsupported, "degenerate neutral face");
            Check(mapper.Update(neutral) == KxResult.NotCalibrated, "update without a calibration");
            KxException e = Throws<KxException>(() => mapper.UpdateOrThrow(moving), "UpdateOrThrow uncalibrated");
            Check(e != null && e.Result == KxResult.NotCalibrated, "uncalibrated exception code");
        }

        // The library's sentences: one per code, a fixed one for unknown codes.
        var messages = new HashSet<string>();
        foreach (KxResult r in Enum.GetValues(typeof(KxResult))) messages.Add(KxMapper.Message(r));
        Check(messages.Count == 4, "a sentence of its own for each code");
        Check(!messages.Contains(KxMapper.Message((KxResult)1)), "code 1 gets the unknown-code sentence");
    }

    private static void Catalogue()
    {
        using (var mapper = new KxMapper())
        {
            Check(mapper.ChannelNames.Count == 18 && mapper.ChannelIds.Count == 18, "18 channels");
            Check(mapper.ChannelNames[0] == "MTEyeClose" && mapper.ChannelIds[0] == 1, "first channel");
            // The two mouth pulls carry swapped IDs.
            Check(mapper.ChannelNames[16] == "MTMouthPullL" && mapper.ChannelIds[16] == 18, "channel 16");
            Check(mapper.ChannelNames[17] == "MTMouthPullR" && mapper.ChannelIds[17] == 17, "channel 17");
            // Name to index, for every channel; a name of no channel (case
            // counts) is -1, and the list is still a read-only list of names.
            for (int i = 0; i < mapper.ChannelNames.Count; ++i)
                Check(mapper.ChannelNames.IndexOf(mapper.ChannelNames[i]) == i, "IndexOf " + mapper.ChannelNames[i]);
            Check(mapper.ChannelNames.IndexOf("MTMouthAh") == 8, "IndexOf MTMouthAh");
            Check(mapper.ChannelNames.IndexOf("mteyeclose") == -1 && mapper.ChannelNames.IndexOf("") == -1 &&
                  !mapper.ChannelNames.Contains("MTSmile") && mapper.ChannelNames.Contains("MTMouthOh"), "unknown names");
            Throws<ArgumentNullException>(() => mapper.ChannelNames.IndexOf(null), "IndexOf null");
            IReadOnlyList<string> asList = mapper.ChannelNames;
            var listed = new List<string>(asList);
            Check(listed.Count == 18 && listed[16] == "MTMouthPullL", "ChannelNames as an IReadOnlyList");
            KxPose reset = mapper.Pose;
            Check(reset.X == 0 && reset.Y == 0 && reset.Z == -1 && reset.Pitch == 0 && reset.Yaw == 0 && reset.Roll == 0,
                  "reset pose");
            Throws<ArgumentException>(() => mapper.CopyWeights(new float[17]), "17 places for 18 weights");
        }
    }

    private static void Disposed(string session)
    {
        byte[] neutral;
        using (var reader = new KxSessionReader(session)) { reader.ReadNext(out KxSessionRecord r); neutral = r.Data; }
        var mapper = new KxMapper();
        mapper.Dispose();
        mapper.Dispose();
        Check(mapper.IsDisposed, "IsDisposed");
        var calls = new Dictionary<string, Action>
        {
            { "Start", () => mapper.Start(neutral, 640, 480, 1f) },
            { "Update", () => mapper.Update(neutral) },
            { "TryUpdate", () => mapper.TryUpdate(neutral, out KxResult _) },
            { "Reset", () => mapper.Reset() },
            { "CopyWeights", () => mapper.CopyWeights(new float[18]) },
            { "Pose", () => { KxPose _ = mapper.Pose; } },
        };
        foreach (var call in calls)
        {
            ObjectDisposedException e = Throws<ObjectDisposedException>(call.Value, call.Key + " after Dispose");
            Check(e == null || e.ObjectName == "KxMapper", call.Key + ": names the mapper");
        }
    }

    private static void NoAllocationPerFrame(string session)
    {
        List<KxSessionRecord> records;
        KxViewport v;
        using (var reader = new KxSessionReader(session)) { records = ReadAll(reader); v = reader.Viewport; }
        var frames = new byte[records.Count][];
        for (int i = 0; i < records.Count; ++i) frames[i] = records[i].Data;
        var weights = new float[KxMapper.ChannelCount];
        float sum = 0;
        using (var mapper = new KxMapper())
        {
            mapper.StartOrThrow(frames[0], v.Width, v.Height, v.Fov);
            // One pass first, so that compiling the methods is not counted.
            Frames(mapper, frames, weights, 2 * frames.Length, ref sum);
            long start = GC.GetAllocatedBytesForCurrentThread();
            int accepted = Frames(mapper, frames, weights, 10000, ref sum);
            long allocated = GC.GetAllocatedBytesForCurrentThread() - start;
            Check(accepted == 10000, accepted + " of 10000 updates accepted");
            Check(allocated == 0, allocated + " bytes allocated over 10000 frames");
        }
        Check(!float.IsNaN(sum), "weights read");
    }

    private static int Frames(KxMapper mapper, byte[][] frames, float[] weights, int count, ref float sum)
    {
        int accepted = 0;
        for (int i = 0; i < count; ++i)
        {
            if (mapper.TryUpdate(frames[1 + i % (frames.Length - 1)], out KxResult _)) ++accepted;
            mapper.UpdateOrThrow(frames[1 + i % (frames.Length - 1)]);
            mapper.CopyWeights(weights);
            sum += weights[0] + mapper.Pose.Yaw;
        }
        return accepted;
    }

    private static byte[] Put32(byte[] data, long at, uint value) => Patched(data, (int)at, value);

    private static byte[] Put64(byte[] data, long at, ulong value)
    {
        var copy = (byte[])data.Clone();
        BitConverter.GetBytes(value).CopyTo(copy, (int)at);
        return copy;
    }

    private static byte[] Concat(byte[] a, byte[] b)
    {
        var copy = new byte[a.Length + b.Length];
        a.CopyTo(copy, 0);
        b.CopyTo(copy, a.Length);
        return copy;
    }

    private static void SessionFaults(string session)
    {
        byte[] demo = File.ReadAllBytes(session);
        // The first three entries of the demo and an end marker counting them.
        long entry1 = 28 + 12 + BitConverter.ToUInt32(demo, 28 + 8);
        long entry2 = entry1 + 12 + BitConverter.ToUInt32(demo, (int)entry1 + 8);
        long marker = entry2 + 12 + BitConverter.ToUInt32(demo, (int)entry2 + 8);
        byte[] small = Slice(demo, (int)marker + 16);
        for (int i = 0; i < 12; ++i) small[marker + i] = 0xFF;
        BitConverter.GetBytes(3u).CopyTo(small, (int)marker + 12);
        long end = marker + 16;
        using (var reader = new KxSessionReader(new MemoryStream(small)))
        {
            List<KxSessionRecord> r = ReadAll(reader);
            Check(r.Count == 3 && r[0].Offset == 28 && r[1].Offset == entry1 && r[2].Offset == entry2,
                  "three records at their offsets");
            Check(reader.Offset == end, "reads to the end");
        }
        byte[] noMagic = (byte[])small.Clone();
        noMagic[6] = (byte)'\n';

        // Each fault of a session file, the byte offset named and a word of the reason.
        var faults = new List<Tuple<string, byte[], long, string>>
        {
            Tuple.Create("no magic", noMagic, 0L, "magic"),
            Tuple.Create("shorter than the magic", Slice(small, 5), 0L, "magic"),
            Tuple.Create("ends inside the header", Slice(small, 20), 20L, "session header"),
            Tuple.Create("format version 3", Put32(small, 8, 3), 8L, "format version"),
            Tuple.Create("a neutral mark in version 1", Put32(small, (int)entry1 + 8, 0x80000000u | BitConverter.ToUInt32(small, (int)entry1 + 8)),
                         entry1 + 8, "limit"),
            Tuple.Create("header size 27", Put32(small, 12, 27), 12L, "header size"),
            Tuple.Create("header size 4097", Put32(small, 12, 4097), 12L, "header size"),
            Tuple.Create("record longer than 64 KiB", Put32(small, 28 + 8, 65537), 28L + 8, "limit"),
            Tuple.Create("timestamp going back", Put64(small, 28, ulong.MaxValue - 1), entry1, "earlier"),
            Tuple.Create("broken end marker", Put32(small, marker + 8, 0xFFFFFFFE), marker + 8, "end marker"),
            Tuple.Create("end marker counts 4", Put32(small, marker + 12, 4), marker + 12, "counts 4"),
            Tuple.Create("data after the end marker", Concat(small, new byte[1]), end, "after the end marker"),
            Tuple.Create("no end marker", Slice(small, (int)marker), marker, "without the end"),
            Tuple.Create("ends inside a record", Slice(small, (int)entry1 - 1), entry1 - 1, "inside record 0"),
            Tuple.Create("ends inside an entry header", Slice(small, (int)entry1 + 5), entry1 + 5, "header of record 1"),
            Tuple.Create("ends inside the end marker", Slice(small, (int)end - 1), end - 1, "end marker"),
        };
        foreach (var f in faults)
        {
            KxSessionException e = Throws<KxSessionException>(() =>
            {
                using (var reader = new KxSessionReader(new MemoryStream(f.Item2))) ReadAll(reader);
            }, f.Item1);
            if (e == null) continue;
            Check(e.Offset == f.Item3, f.Item1 + ": offset " + e.Offset + ", expected " + f.Item3);
            Check(e.Reason.Contains(f.Item4), f.Item1 + ": reason \"" + e.Reason + "\"");
            Check(e.Message.StartsWith("byte " + f.Item3 + ": "), f.Item1 + ": message " + e.Message);
        }

        // Header bytes of a later format are skipped.
        byte[] grown = Put32(small, 12, 32);
        grown = Concat(Concat(Slice(grown, 28), new byte[] { 0xAA, 0xAA, 0xAA, 0xAA }),
                       new ArraySegment<byte>(grown, 28, grown.Length - 28).ToArray());
        using (var reader = new KxSessionReader(new MemoryStream(grown)))
        {
            List<KxSessionRecord> r = ReadAll(reader);
            Check(r.Count == 3 && r[0].Offset == 32 && r[2].Offset == entry2 + 4, "a 32-byte header is skipped");
            Check(reader.Offset == grown.Length, "a grown file is read to its end");
        }
    }

    private static int Main(string[] args)
    {
        if (args.Length != 4)
        {
            Console.Error.WriteLine("usage: KxBindingTests.exe DEMO.session DEMO.csv RESTARTS.session RESTARTS.csv");
            return 2;
        }
        Run("replay of the demo equals kxmap replay bit for bit",
            () => ReplayMatchesKxmap(args[0], args[1], new[] { 0 }));
        Run("replay of a version-2 session starts on its new neutrals as kxmap replay does",
            () => ReplayMatchesKxmap(args[2], args[3], new[] { 0, 100, 300 }));
        Run("result codes, TryUpdate and exceptions", () => ResultCodes(args[0]));
        Run("channel catalogue and reset pose", Catalogue);
        Run("Dispose twice and use after Dispose", () => Disposed(args[0]));
        Run("no allocation in 10000 frames", () => NoAllocationPerFrame(args[0]));
        Run("session reader faults and offsets", () => SessionFaults(args[0]));
        Console.WriteLine("csharp: " + passed + " passed, " + failed + " failed");
        return failed == 0 && passed > 0 ? 0 : 1;
    }
}
