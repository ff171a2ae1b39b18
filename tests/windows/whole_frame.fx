// The whole-frame effect of the Windows smoke test (scripts/windows-smoke.sh).
// Wine's HLSL compiler cannot compile Zivivev.fx; this one it can: the same
// five entry points and bindings in plain arithmetic, the statistics pass
// storing into a UAV without atomics, and a picture of one known colour,
// (51, 153, 255), that comes out only when the statistics pass ran and the
// visualisation read what it stored (red otherwise).

cbuffer ProjectionConstants : register(b0)
{
    float4x4 Projection;
};

cbuffer ViewConstants : register(b1)
{
    float4x4 View;
};

struct VertexInput
{
    float3 Position : POSITION;
    float2 TexCoord : TEXCOORD0;
};

float4 SceneVS(VertexInput input) : SV_Position
{
    return mul(mul(float4(input.Position, 1.0), View), Projection);
}

void SceneDepthPS(float4 position : SV_Position)
{
}

RWTexture1D<uint> CounterUav : register(u3);

// Every shaded pixel stores the same value, so no atomics are needed.
void ScenePS(float4 position : SV_Position)
{
    CounterUav[0] = 1;
}

Texture1D<uint> CounterSrv : register(t1);

struct VisVertexOutput
{
    float4 Position : SV_Position;
    float2 TexCoord : TEXCOORD0;
};

VisVertexOutput VisVS(VertexInput input)
{
    VisVertexOutput output;
    output.Position = float4(input.Position.xy, 0.0, 1.0);
    output.TexCoord = input.TexCoord;
    return output;
}

float4 VisPS(float4 position : SV_Position) : SV_Target
{
    // 1 once the statistics pass has stored into u3, 0 before.
    float stored = min(float(CounterSrv.Load(int2(0, 0))), 1.0);
    return float4(0.2, 0.6, 1.0, 1.0) * stored + float4(1.0, 0.0, 0.0, 1.0) * (1.0 - stored);
}
